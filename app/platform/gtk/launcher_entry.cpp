#include "app/platform/gtk/launcher_entry.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/><arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update"><arg name="app_uri" type="s"/><arg name="properties" type="a{sv}"/></signal>
  </interface>
</node>)xml";

// An object path element from any text: what is not [A-Za-z0-9] becomes "_".
std::string path_element(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return out;
}

}  // namespace

LauncherEntry::LauncherEntry(GDBusConnection* bus, const std::string& desktop_id)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      app_uri_("application://" + desktop_id),
      path_("/com/canonical/unity/launcherentry/" + path_element(desktop_id)) {
  RefPtr<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref> info(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // Without the object a dock that starts later learns the count only with
  // its next change.
  registration_ = g_dbus_connection_register_object(bus_.get(), path_.c_str(),
                                                    g_dbus_node_info_lookup_interface(info.get(), kInterface),
                                                    &vtable, this, nullptr, nullptr);
}

LauncherEntry::~LauncherEntry() {
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

GVariant* LauncherEntry::properties() const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count_));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
  return g_variant_builder_end(&props);
}

void LauncherEntry::set_count(std::uint32_t count) {
  if (count == count_) return;
  count_ = count;
  // Broadcast: every dock listening hears it. A closed bus leaves no one to tell.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kInterface, "Update",
                                g_variant_new("(s@a{sv})", app_uri_.c_str(), properties()), nullptr);
}

void LauncherEntry::on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer data) {
  // Query is the interface's one method.
  auto* self = static_cast<LauncherEntry*>(data);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(s@a{sv})", self->app_uri_.c_str(), self->properties()));
}

}  // namespace corvane::platform::gtk
