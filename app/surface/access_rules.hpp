#pragma once

// Which pages may call commands. Decided natively on every call from the
// calling web view's window label and its top-level address, never from
// anything the page says about itself.

#include <string_view>

namespace corvane {

// Embedded pages: corvane://localhost/<path>. The host of a non-special
// scheme is opaque and kept as written, so only the exact lower-case
// "localhost" counts.
inline constexpr std::string_view asset_scheme = "corvane";
inline constexpr std::string_view asset_host = "localhost";

// True when `host`, as the URL parser gives it, is the product's public
// domain or one of its subdomains.
bool on_public_domain(std::string_view host);

// True when the page at `page_url` in window `window_label` may call the
// application's commands and framework facilities: only the main window,
// and only our embedded pages, https pages on the public domain or its
// subdomains, and http pages on the loopback hosts (any port).
bool is_allowed_caller(std::string_view window_label, std::string_view page_url);

}  // namespace corvane
