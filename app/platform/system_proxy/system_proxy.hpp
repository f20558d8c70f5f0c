#pragma once

// The desktop's proxy settings for the native client, read as the web view
// reads them: through GIO's default proxy resolver. That is the desktop's
// own settings (GNOME's org.gnome.system.proxy, with its ignore-hosts and
// its proxy auto-configuration address) where the desktop says it is
// GNOME, and otherwise libproxy, which follows the proxy environment
// variables and auto-configuration scripts. Without glib-networking every
// answer is "direct://", for the web view alike.

#include "core/proxy_route.hpp"

namespace corvane::platform {

// Asks GIO's default resolver, blocking the calling thread; safe on any
// thread but the GUI's (an auto-configuration script may have to be
// fetched and run).
http::ProxyLookup system_proxy_lookup();

}  // namespace corvane::platform
