#pragma once

// One icon in the desktop's tray, through the StatusNotifierItem protocol
// that KDE, GNOME (with its AppIndicator extension), Xfce and Cinnamon show:
// the item and its menu (com.canonical.dbusmenu) are exported on the
// session bus and registered with the desktop's watcher whenever one is
// there. Plain GIO on the main loop, no toolkit. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "app/platform/glib_handles.hpp"
#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

// Where an item lives on its connection, and how the watcher is told of
// it. The program's own icon owns a well-known name and sits at the paths
// every tray host looks at; each icon of a page shares the program's
// connection at paths of its own, registered by its item path (as the
// protocol allows), so a page's icons cost no connection each.
struct NotifierPlace {
  std::string bus_name;  // owned and registered; empty: registered by item_path
  std::string item_path;
  std::string menu_path;
};

class StatusNotifier {
 public:
  // Exported at `place` on `bus` and registered there; `item_id` is the
  // item's Id, `icon_name` the installed icon shown when the tray brings no
  // picture. `on_item` hears the id of a chosen item, or the tray's activate
  // id for a click on the icon; `on_availability` each change of available().
  StatusNotifier(GDBusConnection* bus, NotifierPlace place, std::string item_id, Tray tray,
                 std::string icon_name, std::function<void(const std::string& id)> on_item,
                 std::function<void(bool available)> on_availability);
  // Unexports the item and its menu and cancels what is under way. An item
  // registered by its path says first that it is passive: the watcher drops
  // an item only when its connection goes, and a host hides passive items.
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Registered with a watcher that reports a tray host.
  bool available() const { return registered_ && host_; }
  // The unread count on the icon: its tooltip, title and status.
  void set_count(std::uint32_t count);
  // Shows `tray` instead, telling the tray host what changed.
  void update(Tray tray, std::function<void(const std::string& id)> on_item,
              std::function<void(bool available)> on_availability);

 private:
  static void on_item_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* item_property(GDBusConnection*, const char* sender, const char* path,
                                 const char* interface, const char* property, GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* menu_property(GDBusConnection*, const char* sender, const char* path,
                                 const char* interface, const char* property, GError** error, gpointer self);

  void own_name();
  void watch_watcher();
  // What the watcher is given: the owned name, or the item's path.
  const std::string& registration() const { return place_.bus_name.empty() ? place_.item_path : place_.bus_name; }
  void try_register();
  void ask_for_host();
  void set_state(bool registered, bool host);
  std::string title() const;
  GVariant* tooltip() const;
  // The icon's picture, or none for the installed icon.
  GVariant* pixmaps() const;
  const char* icon_name() const;
  // The menu item (i a{sv} av) of dbusmenu id `id`; 0 is the root.
  GVariant* layout_item(int id, bool with_children) const;
  GVariant* item_properties(int id) const;
  void emit(const char* signal, GVariant* parameters);
  void emit_menu(const char* signal, GVariant* parameters);

  GObjectPtr<GDBusConnection> bus_;
  RefPtr<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref> introspection_;
  Tray tray_;
  std::string icon_name_;
  NotifierPlace place_;
  std::string item_id_;
  guint32 layout_revision_ = 1;
  std::function<void(const std::string&)> on_item_;
  std::function<void(bool)> on_availability_;
  std::uint32_t count_ = 0;

  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  guint host_signals_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registering_ = false;
  bool registered_ = false;
  bool host_ = false;
};

}  // namespace corvane::platform::gtk
