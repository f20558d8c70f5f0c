#pragma once

// The origin the backends compare a window's documents by, for both backends
// alike: scripts meant for one page, and page calls, must not cross to a
// document of another origin.

#include <string>
#include <string_view>

#include "core/url.hpp"

namespace corvane::platform {

// The URL parser's origin of `url`; for an address of a non-special scheme
// with a host (the window's own pages, whose origin is opaque in URL terms)
// "scheme://host[:port]", which is what the engine shows as their origin.
// Empty when the address has none: about:blank, data:, file:, no URL at all.
inline std::string page_origin(std::string_view url) {
  const auto parsed = Url::parse(url);
  if (!parsed.ok()) return {};
  std::string origin = parsed->origin();
  if (origin != "null") return origin;
  if (parsed->is_special() || !parsed->host() || parsed->host()->empty()) return {};
  return parsed->scheme() + "://" + parsed->host_api();
}

// True when both addresses have the same, non-empty origin.
inline bool same_origin(std::string_view a, std::string_view b) {
  const std::string origin = page_origin(a);
  return !origin.empty() && origin == page_origin(b);
}

}  // namespace corvane::platform
