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

// A connection of its own to the session bus. A tray host reads an item
// registered under a bus name at the fixed path /StatusNotifierItem of that
// name's connection, so each further icon needs one; null when the bus
// cannot be reached (the icon then never shows). The session bus is a local
// socket: connecting is quick enough for the main thread.
GObjectPtr<GDBusConnection> own_session_bus() {
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, GErrorOut(error)));
  if (!address) return {};
  return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, GErrorOut(error)));
}

}  // namespace

GtkPlatform::TrayIcon::~TrayIcon() {
  // Unexported first; closing the connection then drops the icon's bus
  // name, which tells the watcher the item is gone.
  notifier.reset();
  if (own_bus) g_dbus_connection_close(own_bus.get(), nullptr, nullptr, nullptr);
}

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
  const std::string pid = std::to_string(::getpid());
  // The icon installed with the program is named after its desktop entry.
  const std::string icon_name(build::bundle_identifier);
  if (id == program_tray) {
    icon->notifier = std::make_unique<StatusNotifier>(bus, "org.kde.StatusNotifierItem-" + pid + "-1", icon_name,
                                                      std::move(tray), icon_name, std::move(on_item),
                                                      std::move(on_availability));
    icon->notifier->set_count(badge_);
  } else {
    icon->own_bus = own_session_bus();
    if (!icon->own_bus) return;
    const std::string bus_name = "org.kde.StatusNotifierItem-" + pid + "-" + std::to_string(next_tray_number_++);
    icon->notifier = std::make_unique<StatusNotifier>(icon->own_bus.get(), bus_name, icon_name + "-" + id,
                                                      std::move(tray), icon_name, std::move(on_item),
                                                      std::move(on_availability));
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
