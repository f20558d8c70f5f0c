#include "app/platform/system_proxy/system_proxy.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "app/platform/glib_handles.hpp"

namespace corvane::platform {

// Answers are not cached: a lookup took a few microseconds under GNOME's
// manual settings and about 0.15 ms through libproxy (measured on Debian 12
// with glib-networking 2.74), against requests a user makes one at a time.
// Asking every time also means a change of settings counts at once.
http::ProxyLookup system_proxy_lookup() {
  return [](const std::string& url) -> Result<std::vector<std::string>, std::string> {
    // Owned by GIO for the life of the process; its lookups may run on any
    // thread at once.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GErrorPtr error;
    const GStrvPtr answer(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, GErrorOut(error)));
    if (!answer) return fail(error_text(error));
    std::vector<std::string> proxies;
    for (char** entry = answer.get(); *entry != nullptr; ++entry) proxies.emplace_back(*entry);
    return proxies;
  };
}

}  // namespace corvane::platform
