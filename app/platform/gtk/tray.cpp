// The tray icons, the unread count on the program's own icon and on the
// launcher, and showing and hiding the window from the tray.

#include <unistd.h>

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

void GtkPlatform::set_tray(const std::string& id, Tray tray, std::function<void(const std::string&)> on_item,
                           std::function<void(bool)> on_availability) {
  assert_main_thread();
  if (auto shown = trays_.find(id); shown != trays_.end()) {
    shown->second->notifier->update(std::move(tray), std::move(on_item), std::move(on_availability));
    return;
  }
  GDBusConnection* bus = session_bus(app_.get());
  // Without a session bus no tray host can reach us: the tray stays
  // unavailable and the program runs on without it.
  if (!bus) return;
  auto icon = std::make_unique<TrayIcon>();
  // The icon installed with the program is named after its desktop entry.
  const std::string icon_name(build::bundle_identifier);
  if (id == program_tray) {
    const NotifierPlace place{"org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1",
                              "/StatusNotifierItem", "/MenuBar"};
    icon->notifier = std::make_unique<StatusNotifier>(bus, place, icon_name, std::move(tray), icon_name,
                                                      std::move(on_item), std::move(on_availability));
    icon->notifier->set_count(badge_);
  } else {
    // A page's icons share the program's connection, each at paths of its
    // own: however many a page makes, they open no file.
    const std::string number = std::to_string(next_tray_number_++);
    const NotifierPlace place{"", "/StatusNotifierItem/" + number, "/MenuBar/" + number};
    icon->notifier = std::make_unique<StatusNotifier>(bus, place, icon_name + "-" + id, std::move(tray),
                                                      icon_name, std::move(on_item), std::move(on_availability));
  }
  trays_.emplace(id, std::move(icon));
}

void GtkPlatform::remove_tray(const std::string& id) {
  assert_main_thread();
  trays_.erase(id);
}

bool GtkPlatform::tray_available(const std::string& id) const {
  assert_main_thread();
  auto shown = trays_.find(id);
  return shown != trays_.end() && shown->second->notifier->available();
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
  if (auto own = trays_.find(std::string(program_tray)); own != trays_.end()) own->second->notifier->set_count(count);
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
