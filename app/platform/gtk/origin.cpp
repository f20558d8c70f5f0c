/*
 * Parses addresses with GLib and compares their origins as plain text.
 */
#include "app/platform/gtk/origin.hpp"

#include <glib.h>

namespace corvane::platform::gtk {

std::string origin_of(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

bool same_origin(const std::string& a, const std::string& b) {
  const std::string origin = origin_of(a);
  // Without the empty check, two unparsable addresses would count as equal.
  return !origin.empty() && origin == origin_of(b);
}

}  // namespace corvane::platform::gtk
