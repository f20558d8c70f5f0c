#pragma once

// The page shown instead of the engine's error text when the web application
// cannot be loaded: a view of the embedded shell page that names what failed,
// the server address, and offers to retry, open the hub or the settings. It
// is an own page, so a failed load never leaves a foreign or stale page
// holding the bridge. A page that keeps crashing gets a view of the same
// kind.

#include <optional>
#include <string>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

// Seconds before the page's first automatic retry; it backs off from there.
inline constexpr int offline_retry_seconds = 30;

// The reason word the page reads: "dns", "refused", "timeout", "tls",
// "certificate", "server" or "other".
std::string_view offline_reason(platform::LoadFailure::Kind kind);

// The shell page path (relative to the asset origin) of the offline view for
// `failure`: index.html?shell=1&offline=1&reason=…&detail=…&url=…&retry=…,
// each value percent-encoded. The detail is cut to a few hundred bytes.
std::string offline_page(const platform::LoadFailure& failure, int retry_seconds);

// The shell page path of the view shown when the page at `url` keeps
// crashing: index.html?shell=1&crashed=1&url=…, the address percent-encoded.
std::string crashed_page(std::string_view url);

// Whether `failure` replaces the window's page with the offline view: a
// failed http(s) load of any address, or a server error (5xx) on the web
// application's entry address `entry_url` (other pages show their own).
bool shows_offline_page(const platform::LoadFailure& failure, std::string_view entry_url);

}  // namespace corvane
