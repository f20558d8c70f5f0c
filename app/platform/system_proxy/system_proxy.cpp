#include "app/platform/system_proxy/system_proxy.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "app/platform/glib_handles.hpp"

namespace corvane::platform {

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
