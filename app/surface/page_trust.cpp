#include "app/surface/page_trust.hpp"

#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

bool is_web_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// The hosts whose pages could call before calls were bound to the server;
// the server's own origin keeps exactly that.
bool may_call_from(const Url& page) {
  const std::string& host = *page.host();
  if (page.scheme() == "https") return on_public_domain(host);
  if (page.scheme() == "http") return host == "localhost" || host == "127.0.0.1";
  return false;
}

}  // namespace

// The parser has lower-cased and IDNA-converted the host; a look-alike
// therefore arrives here in its punycode form and cannot match. A trailing
// dot is a different host text and is refused.
bool on_public_domain(std::string_view host) {
  const std::string_view domain = build::public_domain;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_embedded_page(std::string_view page_url) {
  auto parsed = Url::parse(page_url);
  return parsed.ok() && parsed->scheme() == asset_scheme && parsed->host() == asset_host &&
         !parsed->port().has_value();
}

// Origins as the parser gives them: the host lower-cased and IDNA-converted,
// the default port dropped, user and password never part of it.
bool on_server_origin(std::string_view page_url, std::string_view server_url) {
  auto page = Url::parse(page_url);
  auto server = Url::parse(server_url);
  if (!page.ok() || !server.ok() || !is_web_scheme(*page) || !is_web_scheme(*server)) return false;
  if (!page->host().has_value() || page->host()->empty()) return false;
  return page->origin() == server->origin();
}

bool is_allowed_caller(std::string_view window_label, std::string_view page_url,
                       std::string_view server_url) {
  if (window_label != main_window_label) return false;
  if (is_embedded_page(page_url)) return true;
  if (!on_server_origin(page_url, server_url)) return false;
  return may_call_from(*Url::parse(page_url));
}

bool is_own_page(std::string_view page_url, std::string_view server_url) {
  return is_embedded_page(page_url) || on_server_origin(page_url, server_url);
}

Result<std::string, std::string> sign_in_host_pattern(std::string_view given) {
  const bool wildcard = given.starts_with("*.");
  const std::string_view name = wildcard ? given.substr(2) : given;
  if (name.empty()) return fail(std::string("主机名为空"));
  // Only a host: anything that would make the parser read a port, a path,
  // a user or an escaped host is refused rather than cut off.
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || std::string_view(":/?#@\\[]*%").find(c) != std::string_view::npos) {
      return fail(std::string("只能是主机名，不能含有协议、端口、路径或通配符以外的 *"));
    }
  }
  if (name.ends_with('.')) return fail(std::string("主机名不能以点结尾"));
  auto parsed = Url::parse("https://" + std::string(name) + "/");
  if (!parsed.ok()) return fail("不是有效的主机名：" + std::string(parsed.error().message()));
  const std::string& host = *parsed->host();
  if (wildcard) {
    const bool address = host.find_first_not_of("0123456789.") == std::string::npos;
    if (address || host.find('.') == std::string::npos) {
      return fail(std::string("通配符只能用于至少两级的域名"));
    }
    return "*." + host;
  }
  return host;
}

bool is_sign_in_host(std::string_view url, const std::vector<std::string>& patterns) {
  auto parsed = Url::parse(url);
  if (!parsed.ok() || !is_web_scheme(*parsed) || !parsed->host() || parsed->host()->empty()) return false;
  const std::string& host = *parsed->host();
  for (const std::string& pattern : patterns) {
    if (pattern.starts_with("*.")) {
      const std::string_view suffix = std::string_view(pattern).substr(1);  // ".host"
      if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
    } else if (host == pattern) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane
