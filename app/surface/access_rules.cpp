#include "app/surface/access_rules.hpp"

#include "app/app_context.hpp"
#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

// The parser has lower-cased and IDNA-converted the host; a look-alike
// therefore arrives here in its punycode form and cannot match. A trailing
// dot is a different host text and is refused.
bool on_public_domain(std::string_view host) {
  const std::string_view domain = build::public_domain;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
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

}  // namespace corvane
