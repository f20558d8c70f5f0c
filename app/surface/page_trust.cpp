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

}  // namespace corvane
