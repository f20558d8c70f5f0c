// The tray icon, the unread count on it and on the launcher, and showing
// and hiding the window from the tray.

#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "core/build_info.hpp"

namespace corvane::platform::gtk {

namespace {

// The session bus the application is registered on; null without one.
GDBusConnection* session_bus(GtkApplication* app) {
  return app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
}

}  // namespace

void GtkPlatform::set_tray(Tray tray, std::function<void(const std::string&)> on_item,
                           std::function<void(bool)> on_availability) {
  assert_main_thread();
  tray_.reset();
  GDBusConnection* bus = session_bus(app_.get());
  // Without a session bus no tray host can reach us: the tray stays
  // unavailable and the program runs on without it.
  if (!bus) return;
  // The icon installed with the program is named after its desktop entry.
  tray_ = std::make_unique<StatusNotifier>(bus, std::move(tray), std::string(build::bundle_identifier),
                                           std::move(on_item), std::move(on_availability));
  tray_->set_count(badge_);
}

void GtkPlatform::remove_tray() {
  assert_main_thread();
  tray_.reset();
}

bool GtkPlatform::tray_available() const {
  assert_main_thread();
  return tray_ && tray_->available();
}

void GtkPlatform::set_badge(std::uint32_t count) {
  assert_main_thread();
  badge_ = count;
  if (!launcher_ && count > 0) {
    if (GDBusConnection* bus = session_bus(app_.get())) {
      launcher_ = std::make_unique<LauncherEntry>(bus, std::string(build::bundle_identifier) + ".desktop");
    }
  }
  if (launcher_) launcher_->set_count(count);
  if (tray_) tray_->set_count(count);
}

Status<std::string> GtkPlatform::set_window_visible(const std::string& label, bool visible) {
  assert_main_thread();
  Window* w = find(label);
  if (!w) return fail(std::string("找不到窗口：") + label);
  if (visible) {
    gtk_window_present(GTK_WINDOW(w->window));
  } else {
    gtk_widget_hide(w->window);
  }
  return Unit{};
}

bool GtkPlatform::window_visible(const std::string& label) const {
  assert_main_thread();
  const Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

void GtkPlatform::set_title_handler(std::function<void(std::string)> handler) {
  assert_main_thread();
  title_handler_ = std::move(handler);
}

}  // namespace corvane::platform::gtk
