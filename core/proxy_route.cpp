#include "core/proxy_route.hpp"

#include <optional>

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane::http {

namespace {

// The kinds of proxy the settings may name that libcurl speaks. A SOCKS 5
// proxy is asked to resolve the server's name itself, as GIO's SOCKS 5
// client does for the web view ("socks" alone is what some settings say
// for SOCKS 5).
struct ProxyKind {
  std::string_view settings_scheme;
  std::string_view curl_scheme;
};
constexpr ProxyKind proxy_kinds[] = {
    {"http", "http"},       {"https", "https"},     {"socks5", "socks5h"},
    {"socks", "socks5h"},   {"socks4a", "socks4a"}, {"socks4", "socks4"},
};

constexpr std::string_view separator = "://";

// The libcurl address for one answer entry: the same text under libcurl's
// scheme, so that the port and the escaped credentials pass unchanged.
// Nothing when libcurl cannot use the entry.
std::optional<std::string> curl_proxy(std::string_view entry) {
  const auto end = entry.find(separator);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(entry.substr(0, end));
  for (const ProxyKind& kind : proxy_kinds) {
    if (scheme != kind.settings_scheme) continue;
    auto parsed = Url::parse(entry);
    if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
    return std::string(kind.curl_scheme) + std::string(entry.substr(end));
  }
  return std::nullopt;
}

}  // namespace

Result<ProxyRoute, std::string> route_from_answer(const std::vector<std::string>& answer) {
  for (const std::string& entry : answer) {
    const auto end = entry.find(separator);
    if (end != std::string::npos && ascii_lower(std::string_view(entry).substr(0, end)) == "direct") {
      return ProxyRoute{"", "*"};
    }
    if (auto proxy = curl_proxy(entry)) return ProxyRoute{std::move(*proxy), ""};
  }
  std::string listed;
  for (const std::string& entry : answer) {
    if (!listed.empty()) listed += "、";
    listed += shown_proxy(entry);
  }
  if (listed.empty()) listed = "（没有给出任何代理）";
  return fail("系统代理设置中没有可用的代理：" + listed);
}

Result<ProxyRoute, std::string> route_for(const std::string& url, const ProxyLookup& lookup) {
  if (is_loopback_address(url)) return ProxyRoute{"", "*"};
  auto answer = lookup(url);
  if (!answer) return fail("无法确定代理服务器（" + answer.error() + "），请检查系统的代理设置");
  return route_from_answer(*answer);
}

bool is_loopback_address(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->is_special() || !parsed->host()) return false;
  const std::string& host = *parsed->host();
  // The parser keeps an IPv4 address in dotted decimal form; a domain such
  // as 127.example.com is no address.
  const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
  return host == "localhost" || host.ends_with(".localhost") || (ipv4 && host.starts_with("127.")) ||
         host == "[::1]";
}

std::string shown_proxy(std::string_view proxy) {
  const auto end = proxy.find(separator);
  if (end == std::string_view::npos) return "（无法识别的代理地址）";
  std::string_view rest = proxy.substr(end + separator.size());
  // The last "@" ends the credentials whatever characters they hold.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(proxy.substr(0, end + separator.size())) + std::string(rest);
}

}  // namespace corvane::http
