#pragma once

// Which pages the application trusts, and with what. Two rules, side by
// side so that they are read and changed together:
//   - is_allowed_caller: who may call commands and framework facilities;
//   - is_own_page: who is handed the stored sign-in by the page bridge.
// Both decide natively from the address the web view reports, parsed by the
// one URL parser, never from anything the page says about itself.

#include <string_view>

namespace corvane {

// Label of the one window whose pages may call commands.
inline constexpr std::string_view main_window_label = "main";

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

// True for the program's own embedded pages (corvane://localhost/…) only.
bool is_embedded_page(std::string_view page_url);

// Whether the page at `page_url` gets the bridge, and with it the stored
// token: http(s) pages on the loopback hosts, https pages on the public
// domain or its subdomains, pages on the host of `server_url` with the same
// scheme (any port); and our embedded pages.
bool is_own_page(std::string_view page_url, std::string_view server_url);

}  // namespace corvane
