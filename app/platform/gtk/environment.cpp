// What diagnostics tell about the session and the engine, and the clipboard.

#include "app/platform/gtk/gtk_platform.hpp"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace corvane::platform::gtk {

namespace {

std::string variable(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "";
}

// Before a display is open, or without one: the choice GDK would make from
// the environment (GDK_BACKEND first, then a Wayland socket over an X
// display), else what the login manager says.
std::string session_type_from_environment() {
  const std::string backend = variable("GDK_BACKEND");
  if (backend.starts_with("wayland")) return "Wayland（据环境变量）";
  if (backend.starts_with("x11")) return "X11（据环境变量）";
  if (!variable("WAYLAND_DISPLAY").empty()) return "Wayland（据环境变量）";
  if (!variable("DISPLAY").empty()) return "X11（据环境变量）";
  const std::string session = variable("XDG_SESSION_TYPE");
  if (session == "wayland") return "Wayland（据 XDG_SESSION_TYPE）";
  if (session == "x11") return "X11（据 XDG_SESSION_TYPE）";
  return "未知（没有图形会话）";
}

}  // namespace

void GtkPlatform::note_session_type() {
  assert_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  std::string type = "未知（" + std::string(display ? G_OBJECT_TYPE_NAME(display) : "无显示") + "）";
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) type = "Wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) type = "X11";
#endif
  std::lock_guard lock(committed_mutex_);
  session_type_ = std::move(type);
}

EnvironmentInfo GtkPlatform::environment() const {
  EnvironmentInfo info;
  {
    std::lock_guard lock(committed_mutex_);
    info.session_type = session_type_;
  }
  if (info.session_type.empty()) info.session_type = session_type_from_environment();
  // The library the program runs with, which may be newer than the one it
  // was built against.
  info.confinement = sandbox_.result();
  info.engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                "（构建时 " + std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) +
                "." + std::to_string(WEBKIT_MICRO_VERSION) + "），GTK " + std::to_string(gtk_get_major_version()) +
                "." + std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version());
  return info;
}

void GtkPlatform::copy_text(std::string text) {
  on_main([text = std::move(text)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
  });
}

}  // namespace corvane::platform::gtk
