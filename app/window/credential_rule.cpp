#include "app/window/credential_rule.hpp"

#include "app/surface/page_trust.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

using Kind = platform::CredentialRequest::Kind;

// A realm is the server's to choose and may be long; the dialog quotes a
// line of it, never a page.
constexpr std::size_t kRealmBytes = 160;

std::string origin_of(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed.ok()) return {};
  std::string origin = parsed->origin();
  return origin == "null" ? std::string() : origin;
}

bool is_encrypted(std::string_view origin) { return origin.starts_with("https://"); }

}  // namespace

bool may_ask_credentials(const platform::CredentialRequest& request, std::string_view server_url,
                         const std::vector<std::string>& sign_in_hosts) {
  // The proxy is the user's own, set up on this desktop.
  if (request.for_proxy) return !origin_of(request.origin).empty();
  // A frame or a resource of a page already shown.
  if (request.main_load_url.empty()) return false;
  const std::string asker = origin_of(request.origin);
  const std::string loading = origin_of(request.main_load_url);
  // The main frame loads from one host while another one asks: a resource
  // of the document still shown, not the page being loaded.
  if (asker.empty() || asker != loading) return false;
  return asker == origin_of(server_url) || is_sign_in_host(request.main_load_url, sign_in_hosts);
}

platform::CredentialPrompt credential_prompt(const platform::CredentialRequest& request,
                                             std::string_view user) {
  platform::CredentialPrompt prompt;
  prompt.kind = request.kind;
  prompt.security = is_encrypted(request.origin) ? "连接已加密"
                                                 : "连接未加密：网络上的其他人可能看到你在此输入的内容";
  prompt.cancel_label = "取消";
  switch (request.kind) {
    case Kind::Password:
      prompt.title = request.for_proxy ? "代理服务器要求登录" : "需要登录";
      prompt.heading = (request.for_proxy ? "代理服务器 " : "") + request.origin + " 要求输入用户名和密码";
      if (!request.realm.empty()) {
        std::string realm = utf8_lossy(request.realm);
        if (realm.size() > kRealmBytes) realm = std::string(utf8_head_bytes(realm, kRealmBytes)) + "…";
        prompt.realm_line = "该服务器自己的说明：“" + realm + "”";
      }
      if (request.retry) prompt.notice = "上次输入的用户名或密码未被接受，请重新输入。";
      prompt.user_label = "用户名";
      prompt.secret_label = "密码";
      prompt.remember_label = "记住此密码";
      prompt.ok_label = "登录";
      prompt.user = std::string(user);
      break;
    case Kind::ClientCertificate:
      prompt.title = "需要客户端证书";
      prompt.heading = request.origin + " 要求你出示客户端证书";
      if (request.retry) prompt.notice = "上次选择的证书未被接受，请选择另一个。";
      prompt.store_label = "系统证书库（智能卡、USB 密钥）";
      prompt.file_label = "证书文件（PEM 或 PKCS#12）";
      prompt.browse_label = "浏览…";
      prompt.secret_label = "证书文件的密码（PKCS#12 文件需要）";
      prompt.ok_label = "使用此证书";
      prompt.cancel_label = "不使用证书";
      break;
    case Kind::CertificatePin:
      prompt.title = "需要 PIN";
      prompt.heading = request.origin + " 要求使用你的证书，请输入证书设备的 PIN";
      if (request.retry) prompt.notice = "PIN 不正确，请重新输入。";
      prompt.secret_label = "PIN";
      prompt.ok_label = "确定";
      break;
  }
  return prompt;
}

}  // namespace corvane
