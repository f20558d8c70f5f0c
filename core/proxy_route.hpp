#pragma once

// Which proxy, if any, a request takes. The system's proxy settings are
// read elsewhere (the platform asks the desktop, as the web view does); here
// their answer for one address is turned into what libcurl is told.
//
// An answer is a list of proxy addresses in order of preference, as GIO's
// proxy resolvers give it: "direct://", "http://host:port",
// "socks5://user:password@host:port", ... The first one libcurl can use is
// taken; none usable, or no answer at all, refuses the request instead of
// going another way than the settings say. Loopback addresses are always
// reached directly and the settings are not asked about them.
//
// A proxy address may carry the proxy's credentials: they go to libcurl and
// nowhere else; every text made here shows addresses without them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::http {

// The settings' answer for one request address, or why there is none.
// Called on the thread that starts the request, and may block there (a
// proxy auto-configuration script may have to be fetched and run).
using ProxyLookup = std::function<Result<std::vector<std::string>, std::string>(const std::string& url)>;

// libcurl's two proxy options for one transfer. Both are always set, so
// that libcurl's own reading of the proxy environment variables never adds
// a second opinion to the settings' answer.
struct ProxyRoute {
  std::string proxy;     // CURLOPT_PROXY; empty: no proxy
  std::string no_proxy;  // CURLOPT_NOPROXY; "*" when direct, else empty
  bool direct() const { return proxy.empty(); }
  friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

// The route for the first usable entry of `answer`, or why none is usable.
Result<ProxyRoute, std::string> route_from_answer(const std::vector<std::string>& answer);

// The route for a request to `url`: direct for loopback hosts, otherwise
// what `lookup` answers. A failed lookup refuses the request, with its
// reason in the text.
Result<ProxyRoute, std::string> route_for(const std::string& url, const ProxyLookup& lookup);

// Whether the address's host is this machine's loopback: localhost (and
// names under .localhost), 127.0.0.0/8 or [::1].
bool is_loopback_address(std::string_view url);

// The proxy address as it may be shown: without user name and password.
std::string shown_proxy(std::string_view proxy);

}  // namespace corvane::http
