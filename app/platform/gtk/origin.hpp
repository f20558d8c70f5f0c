#pragma once

// Origins of web view addresses, compared the way the access check sees them:
// scheme, host and port.

#include <string>

namespace corvane::platform::gtk {

// "scheme://host:port" of an absolute address; empty when it has none
// (about:blank, data:, unparsable text).
std::string origin_of(const std::string& uri);

// True when both addresses have the same, non-empty origin.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace corvane::platform::gtk
