#include "app/surface/page_trust.hpp"

#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

bool is_server_host(const Url& page, std::string_view server_url) {
  auto server = Url::parse(server_url);
  if (!server.ok() || !server->host().has_value()) return false;
  return page.scheme() == server->scheme() && *page.host() == *server->host();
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
  return parsed.ok() && parsed->scheme() == asset_scheme && parsed->host() == std::string(asset_host) &&
         !parsed->port().has_value();
}

bool is_allowed_caller(std::string_view window_label, std::string_view page_url) {
  if (window_label != main_window_label) return false;
  auto parsed = Url::parse(page_url);
  if (!parsed.ok()) return false;
  const Url& url = parsed.value();
  if (!url.host().has_value()) return false;
  const std::string& host = *url.host();
  const std::string& scheme = url.scheme();
  if (scheme == asset_scheme) return host == asset_host && !url.port().has_value();
  if (scheme == "https") return on_public_domain(host);
  if (scheme == "http") return host == "localhost" || host == "127.0.0.1";
  return false;
}

bool is_own_page(std::string_view page_url, std::string_view server_url) {
  auto parsed = Url::parse(page_url);
  if (!parsed.ok()) return false;
  const Url& page = parsed.value();
  if (!page.host().has_value()) return false;
  const std::string& host = *page.host();
  const std::string& scheme = page.scheme();
  if (scheme == "http" || scheme == "https") {
    // The stored token is handed to these pages: the public domain gets it
    // only over https, where nobody on the way can inject a script to read
    // it. The configured server keeps the scheme the user chose for it.
    return host == "localhost" || host == "127.0.0.1" ||
           (scheme == "https" && on_public_domain(host)) || is_server_host(page, server_url);
  }
  return scheme == asset_scheme && host == asset_host;
}

}  // namespace corvane
