// The engine's sandbox applied to the web context, and the window's own
// pages as the only ones shown where it cannot confine pages (unless the
// administrator allows it; the hub says which, see get_settings).
//
// Nothing beyond the engine's own list is made visible to web processes:
// pages need no file of the user's. The shell pages come through the
// program's scheme, answered by this process; downloads are written by the
// network process; fonts, themes and the display are the engine's own
// choice. (That list holds the user's whole cache folder, writable, for
// the shader and font caches.)

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

void GtkPlatform::confine(WebKitWebContext* context) {
  const PageConfinement confinement = sandbox_.result();
  // Partial still filters system calls and hides the file system.
  if (confinement.level != PageConfinement::Level::None) webkit_web_context_set_sandbox_enabled(context, TRUE);
  remote_pages_ = confinement.level == PageConfinement::Level::Full || unconfined_allowed_;
}

bool GtkPlatform::refuses(const std::string& uri) const {
  if (remote_pages_) return false;
  const UriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return uri != "about:blank" && uri != "about:srcdoc";
  return !(g_strcmp0(g_uri_get_scheme(parsed.get()), pages_.scheme.c_str()) == 0 &&
           g_strcmp0(g_uri_get_host(parsed.get()), pages_.host.c_str()) == 0);
}

}  // namespace corvane::platform::gtk
