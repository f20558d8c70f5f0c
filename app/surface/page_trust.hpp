#pragma once

// Which pages the application trusts, and with what. Two rules, side by
// side so that they are read and changed together:
//   - is_allowed_caller: who may call commands and framework facilities;
//   - is_own_page: who is handed the stored sign-in by the page bridge.
// Both decide natively from the address the web view reports, parsed by the
// one URL parser, never from anything the page says about itself, and both
// are bound to the one server configured now: another server's pages (on
// another port of the same host, or on another subdomain) are other
// origins, with their own users and their own scripts.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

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

// True for our embedded pages: corvane://localhost, without a port.
bool is_embedded_page(std::string_view page_url);

// True when `page_url` and `server_url` are http(s) addresses of the same
// origin as the URL parser gives it (scheme, host, port; a scheme's default
// port written out is the same origin as none).
bool on_server_origin(std::string_view page_url, std::string_view server_url);

// True when the page at `page_url` in window `window_label` may call the
// application's commands and framework facilities while `server_url` is the
// configured server: only the main window, and only our embedded pages and
// pages of the server's exact origin, where that origin is on the public
// domain (or one of its subdomains) over https or a loopback host over http.
// A privately deployed server's own pages are given the bridge but no calls.
bool is_allowed_caller(std::string_view window_label, std::string_view page_url,
                       std::string_view server_url);

// True for the program's own embedded pages (corvane://localhost/…) only.
bool is_embedded_page(std::string_view page_url);

// Whether the page at `page_url` gets the bridge, and with it the stored
// token of `server_url`: pages of that server's exact origin, and our
// embedded pages.
bool is_own_page(std::string_view page_url, std::string_view server_url);

// --- sign-in hosts ------------------------------------------------------
// The administrator's list of hosts where a company's sign-in runs (its
// identity providers): shown in the window under the origin strip, never
// given the bridge, the token or a command.

// The pattern `given` as the list holds it: an exact host, or "*.host" for
// every subdomain of host (not host itself). The host is the URL parser's
// (lower case, IDNA-converted); no scheme, port, path or user. A wildcard
// needs a name of two labels or more, never an IP address. The error is a
// Chinese sentence saying why the pattern cannot be used.
Result<std::string, std::string> sign_in_host_pattern(std::string_view given);

// True when `url` is an http(s) address whose host matches one of
// `patterns` (as sign_in_host_pattern gives them), whatever its port.
bool is_sign_in_host(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace corvane
