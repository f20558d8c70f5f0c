/*
 * Shows a tray icon with its menu by exporting two D-Bus objects, the icon and a dbusmenu tree,
 * and registering the icon with the desktop's StatusNotifierWatcher. Registration waits for two
 * events that may come in either order, the item's name being owned and the watcher being present,
 * and both lead to try_register. What is then learned of registration and tray hosts passes
 * through set_state, which reports changes of availability. Hosts pull properties and layout out
 * of tray_ and count_, so update and set_count store the new values first and then emit the
 * signals that make hosts read again. Clicks come back through on_item_.
 */
#include "app/platform/gtk/status_notifier.hpp"

#include <utility>
#include <vector>

namespace corvane::platform::gtk {

namespace {

// The two interface names must match those in kIntrospection exactly: the constructor looks up the
// interface descriptions by them.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// More than one call of a tray host ever names: every item of the largest
// menu a page may make, and the root.
constexpr gsize kMaxPerGroupCall = 256;
// The watcher's bus name and its interface have the same text but different roles: the first is
// the destination of calls and the name watched, the second qualifies its methods, signals and
// properties.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before a handler sees them, so the handlers
// can unpack arguments with fixed format strings. A changed signature here needs the matching
// g_variant_get or g_variant_new format changed too, and a new property needs a branch in
// item_property or menu_property.
constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Tells a call stopped by the destructor from one that failed. After a cancellation the callback's
// data points to a destroyed notifier, so callbacks must test this before they touch it. A null
// error counts as not cancelled.
bool cancelled(const GErrorPtr& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// An empty array has no child to take its type from, so the element type is given.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The protocol's pixels: ARGB32 in network byte order, one 32-bit word per
// pixel, where the image has red, green, blue, alpha bytes.
GVariant* pixmap_of(const Image& image) {
  std::vector<guint8> argb(image.rgba.size());
  // Alpha moves from last to first: the bytes 10, 20, 30, 255 (red, green, blue, alpha) become
  // 255, 10, 20, 30. Writing single bytes gives network order on any machine. The bound i + 3
  // keeps an incomplete last pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  // The @ puts the finished byte array into the tuple as it is, and the tuple takes over its
  // floating reference.
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(image.width),
                                   static_cast<gint32>(image.height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection* bus, NotifierPlace place, std::string item_id, Tray tray,
                               std::string icon_name, std::function<void(const std::string&)> on_item,
                               std::function<void(bool)> on_availability)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      introspection_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)),
      tray_(std::move(tray)),
      icon_name_(std::move(icon_name)),
      place_(std::move(place)),
      item_id_(std::move(item_id)),
      on_item_(std::move(on_item)),
      on_availability_(std::move(on_availability)) {
  // GDBus copies the tables.
  const GDBusInterfaceVTable item_vtable{on_item_call, item_property, nullptr, {}};
  // The empty third slot is the property setter: every property in the description is read-only.
  const GDBusInterfaceVTable menu_vtable{on_menu_call, menu_property, nullptr, {}};
  // Failing to export leaves a tray that is never available: the program
  // runs on without one, as on a desktop with no tray host.
  item_registration_ = g_dbus_connection_register_object(
      bus_.get(), place_.item_path.c_str(), g_dbus_node_info_lookup_interface(introspection_.get(), kItemInterface),
      &item_vtable, this, nullptr, nullptr);
  menu_registration_ = g_dbus_connection_register_object(
      bus_.get(), place_.menu_path.c_str(), g_dbus_node_info_lookup_interface(introspection_.get(), kMenuInterface),
      &menu_vtable, this, nullptr, nullptr);
  // If just one of the two objects was exported, its id stays set and the destructor unregisters
  // it. Neither the name nor the watcher is followed in that case, so try_register is never
  // reached.
  if (item_registration_ == 0 || menu_registration_ == 0) return;

  if (place_.bus_name.empty()) {
    // With this set at once, the watcher's appearance alone is enough to start the registration.
    name_owned_ = true;  // nothing to own: registered by its path
  } else {
    own_name();
  }
  watch_watcher();
}

// Asks for the item's own bus name. The answer arrives later from the main loop, not inside this
// call. The second callback also runs when the name cannot be had in the first place or the
// connection closes, not just when a name once held is lost.
void StatusNotifier::own_name() {
  name_owner_ = g_bus_own_name_on_connection(
      bus_.get(), place_.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->name_owned_ = true;
        static_cast<StatusNotifier*>(self)->try_register();
      },
      +[](GDBusConnection*, const char*, gpointer self) {
        auto* notifier = static_cast<StatusNotifier*>(self);
        notifier->name_owned_ = false;
        // Losing the item's name ends its registration but says nothing about tray hosts, so host_
        // keeps its value.
        notifier->set_state(false, notifier->host_);
      },
      this, nullptr);
}

// Follows the watcher in two ways: its presence on the bus, which starts or voids the
// registration, and its signals about tray hosts coming and going. GDBus reports the name's
// present state soon after the watch begins, so a watcher that was already running is found as
// well.
void StatusNotifier::watch_watcher() {
  watcher_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) {
        // A watcher that (re)starts knows no items: register again.
        auto* notifier = static_cast<StatusNotifier*>(self);
        notifier->watcher_present_ = true;
        // The old registration is dropped before the new attempt, so that on_availability_ hears
        // of the loss and availability returns only when the new watcher has accepted the item.
        notifier->set_state(false, false);
        notifier->try_register();
      },
      +[](GDBusConnection*, const char*, gpointer self) {
        auto* notifier = static_cast<StatusNotifier*>(self);
        notifier->watcher_present_ = false;
        notifier->set_state(false, false);
      },
      this, nullptr);
  // No signal name is given, so every signal of the watcher's interface arrives here. The callback
  // picks out the two about hosts and ignores the rest, such as those about other items.
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
          gpointer self) {
        auto* notifier = static_cast<StatusNotifier*>(self);
        if (g_str_equal(signal, "StatusNotifierHostRegistered")) {
          // One host is enough, so its arrival needs no question to the watcher. A departure does,
          // because the signal does not tell whether others remain.
          notifier->set_state(notifier->registered_, true);
        } else if (g_str_equal(signal, "StatusNotifierHostUnregistered")) {
          notifier->ask_for_host();  // another host may still be there
        }
      },
      this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  // An item with a bus name of its own gives that name up below. One registered by its path has no
  // such name to release, so it announces itself as passive, and does so first, while its object
  // is still exported.
  if (place_.bus_name.empty() && registered_) emit("NewStatus", g_variant_new("(s)", "Passive"));
  // Calls still under way hold a plain pointer to this object. Cancelling makes their callbacks
  // finish with the cancelled error, on which they return without using it.
  g_cancellable_cancel(cancellable_.get());
  // Each id is zero if its step was never reached, as after a failed export, and is then skipped.
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (name_owner_) g_bus_unown_name(name_owner_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
}

// Called whenever one of its conditions may have become true, and does nothing until all hold. If
// the name is acquired first, that call returns here because no watcher is present, and the
// watcher's appearance then makes the call that goes through.
void StatusNotifier::try_register() {
  if (!name_owned_ || !watcher_present_ || registering_) return;
  // Keeps a second event from sending the same registration again while the first is unanswered.
  registering_ = true;
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", registration().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, GErrorOut(error)));
        if (cancelled(error)) return;  // the notifier is gone
        auto* self = static_cast<StatusNotifier*>(data);
        // Cleared for a refusal as well as a success. A refused item is not retried at once, but
        // the next appearance of a watcher or acquisition of the name can try again.
        self->registering_ = false;
        // A watcher that refuses the item shows no icon for it: no tray.
        if (!reply) return;
        self->set_state(true, self->host_);
        self->ask_for_host();
      },
      this);
}

// Reads the watcher's property that says whether any tray host is registered. The reply type is
// fixed as "(v)", so an answer of another shape ends as an error with no reply, like a watcher
// that lacks the property.
void StatusNotifier::ask_for_host() {
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        GErrorPtr error;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, GErrorOut(error)));
        if (cancelled(error)) return;
        auto* self = static_cast<StatusNotifier*>(data);
        // A watcher that cannot tell is taken at its word that it shows items.
        bool host = true;
        if (reply) {
          // The value is wrapped twice, a variant inside the reply's tuple, and both layers are
          // opened before its type is tested. A value that is not boolean leaves host at true.
          VariantPtr value(g_variant_get_child_value(reply.get(), 0));
          VariantPtr inner(g_variant_get_variant(value.get()));
          if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(inner.get());
        }
        // registered_ is read when the answer arrives, not when the question was sent, so a change
        // in between is not overwritten.
        self->set_state(self->registered_, host);
      },
      this);
}

// The one place that writes both flags after construction. The callback runs last and just when
// available() has changed, so it sees the new state and repeated events with the same outcome stay
// silent.
void StatusNotifier::set_state(bool registered, bool host) {
  const bool was = available();
  registered_ = registered;
  host_ = host;
  if (available() != was && on_availability_) on_availability_(available());
}

// With a count of 3 the title is followed by "（3 条未读）"; with 0 it stands alone.
std::string StatusNotifier::title() const {
  if (count_ == 0) return tray_.title;
  return tray_.title + "（" + std::to_string(count_) + " 条未读）";
}

// A tooltip set by the page is shown as it is, without the count. Otherwise the plain title is the
// heading and the count goes into the description, for example "4 条未读消息". tray_.title is used
// rather than title(), which would give the count twice.
GVariant* StatusNotifier::tooltip() const {
  if (!tray_.tooltip.empty()) {
    return g_variant_new("(s@a(iiay)ss)", icon_name(), pixmaps(), tray_.tooltip.c_str(), "");
  }
  const std::string description = count_ == 0 ? std::string() : std::to_string(count_) + " 条未读消息";
  return g_variant_new("(s@a(iiay)ss)", icon_name(), pixmaps(), tray_.title.c_str(), description.c_str());
}

// Builds a new floating value on each call, for the caller to hand on to a tuple or to GDBus.
GVariant* StatusNotifier::pixmaps() const { return tray_.icon ? pixmap_of(*tray_.icon) : no_pixmaps(); }

// A tray host shows a named icon before a picture: an icon with a picture
// has no name.
const char* StatusNotifier::icon_name() const { return tray_.icon ? "" : icon_name_.c_str(); }

// Replaces the tray in place, keeping the registration and the unread count. tray_ is exchanged
// before any signal goes out, since the signals carry no new values and hosts answer them by
// reading the properties.
void StatusNotifier::update(Tray tray, std::function<void(const std::string&)> on_item,
                            std::function<void(bool)> on_availability) {
  on_item_ = std::move(on_item);
  on_availability_ = std::move(on_availability);
  Tray old = std::exchange(tray_, std::move(tray));
  if (old.title != tray_.title) emit("NewTitle", nullptr);
  // The attention icon is the same picture as the normal one, so a change concerns both.
  if (old.icon != tray_.icon) {
    emit("NewIcon", nullptr);
    emit("NewAttentionIcon", nullptr);
  }
  // The tooltip is built from all three: its own text, the title used when that is empty, and the
  // picture.
  if (old.title != tray_.title || old.tooltip != tray_.tooltip || old.icon != tray_.icon) {
    emit("NewToolTip", nullptr);
  }
  if (old.menu.items != tray_.menu.items) {
    // A host that asks by an old item's number after this gets the item now
    // at that place, or an error: it reads the layout again first.
    ++layout_revision_;
    // The parent 0 is the root, so the host is told that the whole menu changed, not one part of
    // it.
    emit_menu("LayoutUpdated", g_variant_new("(ui)", layout_revision_, 0));
  }
}

void StatusNotifier::set_count(std::uint32_t count) {
  if (count == count_) return;
  // The status depends just on whether anything is unread. Going from 0 to 3 changes it and so
  // does 3 to 0, while 3 to 5 changes the title and tooltip alone.
  const bool attention_changed = (count == 0) != (count_ == 0);
  count_ = count;
  emit("NewTitle", nullptr);
  emit("NewToolTip", nullptr);
  if (attention_changed) emit("NewStatus", g_variant_new("(s)", count_ ? "NeedsAttention" : "Active"));
}

// Broadcasts a signal from the item's object, with no single receiver named. The parameters are
// null for a signal without arguments; a floating value is consumed by the call.
void StatusNotifier::emit(const char* signal, GVariant* parameters) {
  // A failed emission (the bus closed) leaves nothing to tell anyone.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, place_.item_path.c_str(), kItemInterface, signal, parameters,
                                nullptr);
}

void StatusNotifier::emit_menu(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_.get(), nullptr, place_.menu_path.c_str(), kMenuInterface, signal, parameters,
                                nullptr);
}

// None of the item's methods returns a value, so one empty answer serves them all. Clicks other
// than Activate, and scrolling, are accepted without effect.
void StatusNotifier::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The handler may end the program: it runs after the answer has gone. An
  // icon that is a menu reports no click: its host opens the menu instead.
  if (g_str_equal(method, "Activate") && !self->tray_.menu_on_activate && self->on_item_) {
    self->on_item_(self->tray_.activate_id);
  }
}

GVariant* StatusNotifier::item_property(GDBusConnection*, const char*, const char*, const char*,
                                        const char* property, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  const std::string name(property);
  if (name == "Category") return g_variant_new_string("Communications");
  if (name == "Id") return g_variant_new_string(self->item_id_.c_str());
  if (name == "Title") return g_variant_new_string(self->title().c_str());
  if (name == "Status") return g_variant_new_string(self->count_ ? "NeedsAttention" : "Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName" || name == "AttentionIconName") return g_variant_new_string(self->icon_name());
  if (name == "OverlayIconName" || name == "AttentionMovieName") return g_variant_new_string("");
  if (name == "IconPixmap" || name == "AttentionIconPixmap") return self->pixmaps();
  if (name == "OverlayIconPixmap") return no_pixmaps();
  if (name == "ToolTip") return self->tooltip();
  if (name == "ItemIsMenu") return g_variant_new_boolean(self->tray_.menu_on_activate);
  if (name == "Menu") return g_variant_new_object_path(self->place_.menu_path.c_str());
  // GDBus requires an error to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Builds the dbusmenu properties of one entry. Id 0 is the root and id n is items[n - 1], so the
// id must lie between 0 and the number of items; on_menu_call checks this before asking.
GVariant* StatusNotifier::item_properties(int id) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const MenuItem& item = tray_.menu.items[static_cast<std::size_t>(id - 1)];
    if (item.kind == MenuItem::Kind::Separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
      // checked has three cases: no value makes a plain entry, while false and true both make a
      // checkmark entry, with state 0 or 1.
      if (item.checked) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(*item.checked ? 1 : 0));
      }
    }
  }
  return g_variant_builder_end(&props);
}

// The menu is one level deep: the root holds every item and no item has children. The inner calls
// pass false, and for any id but 0 the child list is empty whatever was asked.
GVariant* StatusNotifier::layout_item(int id, bool with_children) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && with_children) {
    for (std::size_t i = 0; i < tray_.menu.items.size(); ++i) {
      g_variant_builder_add(&children, "v", layout_item(static_cast<int>(i + 1), false));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
}

// Answers the host's menu calls. Each invocation must be answered exactly once, so a branch that
// reports an error returns straight after it.
void StatusNotifier::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  const std::string name(method);
  // Ids run from 0 for the root to the number of items: with three items, 0 to 3 are known, and -1
  // and 4 are not.
  const int last_id = static_cast<int>(self->tray_.menu.items.size());
  auto known = [last_id](int id) { return id >= 0 && id <= last_id; };
  auto unknown_id = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  };
  // A host asks about a few items at a time. A call that names far more
  // (another process on the bus, not a host) is refused whole before any
  // is looked at, so that no call holds the main loop for long.
  if (name == "EventGroup" || name == "GetGroupProperties" || name == "AboutToShowGroup") {
    // The list is the first argument of all three methods, so one check covers them.
    VariantPtr list(g_variant_get_child_value(parameters, 0));
    if (g_variant_n_children(list.get()) > kMaxPerGroupCall) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                   "at most %u menu items or events in one call",
                                                   static_cast<unsigned>(kMaxPerGroupCall));
    }
  }

  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    if (!known(parent)) return unknown_id(parent);
    // A depth of 0 asks for the entry alone. Any other value, -1 for no limit included, gives the
    // root's full list, since there is just one level. The names of wanted properties are ignored
    // and all are sent.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", self->layout_revision_, self->layout_item(parent, depth != 0)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // An empty list asks for every entry, the root included. Unknown ids in a list are left out
    // without an error: with three items, the ids 2, 9, 3 give the properties of 2 and 3.
    const bool all = g_variant_iter_n_children(ids) == 0;
    gint32 id = 0;
    if (all) {
      for (id = 0; id <= last_id; ++id) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
    } else {
      while (g_variant_iter_next(ids, "i", &id)) {
        if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!known(id)) return unknown_id(id);
    // item_properties returns a floating value; sinking it gives VariantPtr a reference of its own
    // to release.
    VariantPtr props(g_variant_ref_sink(self->item_properties(id)));
    VariantPtr value(g_variant_lookup_value(props.get(), property, nullptr));
    if (!value) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no property %s", property);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (name == "Event" || name == "EventGroup") {
    // Ids of clicked items, in order; answered before any runs, since an
    // item may end the program.
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Sorts one event: an unknown id is noted as an error, a click on an item is kept, and other
    // events, or a click on the root, are dropped. With three items, clicks on 2 and 7 leave 2 in
    // clicked and 7 in errors.
    auto take = [&](gint32 id, const char* event) {
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (id > 0 && g_str_equal(event, "clicked")) {
        clicked.push_back(id);
      }
    };
    gint32 id = 0;
    const char* event = nullptr;
    if (name == "Event") {
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known(id)) return unknown_id(id);
      take(id, event);
      // The answer to a single Event has no error list, so the builder is released here. In the
      // group case g_variant_new consumes it.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }
    // Read before any runs: an item's handler may change or remove the icon.
    std::vector<std::string> chosen_ids;
    for (int chosen : clicked) {
      const MenuItem& item = self->tray_.menu.items[static_cast<std::size_t>(chosen - 1)];
      // The host's word is not enough: a click on a separator or a disabled item is dropped here,
      // although the call itself was answered without an error.
      if (item.kind != MenuItem::Kind::Separator && item.enabled) chosen_ids.push_back(item.id);
    }
    // A copy, because a handler may lead to update(), which replaces on_item_, or to the
    // notifier's end. From here on the loop uses local values and no longer touches self.
    const auto on_item = self->on_item_;
    if (on_item) {
      for (const std::string& id : chosen_ids) on_item(id);
    }
  } else if (name == "AboutToShow") {
    // Never asks the host to reload before showing: update announces each change of the items with
    // LayoutUpdated when it happens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    // A null for an array of known type makes an empty one, so no entry needs an update and no id
    // is reported as wrong.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// These answers are the same for every notifier, so the instance pointer is not used.
GVariant* StatusNotifier::menu_property(GDBusConnection*, const char*, const char*, const char*,
                                        const char* property, GError** error, gpointer) {
  const std::string name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace corvane::platform::gtk
