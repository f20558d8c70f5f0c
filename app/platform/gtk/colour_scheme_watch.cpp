#include "app/platform/gtk/colour_scheme_watch.hpp"

#include <utility>

#include "app/platform/colour_scheme.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColourSchemeKey[] = "color-scheme";
constexpr char kGnomeInterface[] = "org.gnome.desktop.interface";
// The answer comes from a running portal in a few milliseconds; the window
// waits for it no longer than this.
constexpr int kPortalTimeoutMs = 500;

// The portal's older Read wraps the value in one variant more than ReadOne.
ColourScheme scheme_of(GVariant* value) {
  VariantPtr inner = VariantPtr::retain(value);
  while (inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner = VariantPtr(g_variant_get_variant(inner.get()));
  }
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return ColourScheme::NoPreference;
  return portal_colour_scheme(g_variant_get_uint32(inner.get()));
}

}  // namespace

ColourSchemeWatch::ColourSchemeWatch(std::function<void(ColourScheme)> changed)
    : changed_(std::move(changed)), bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
  if (bus_) {
    // Subscribed first, so that no change between the read and the
    // subscription is missed; a portal started later is heard too.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
  }
  if (auto portal = read_portal()) {
    scheme_ = *portal;
  } else {
    watch_gnome();
  }
}

ColourSchemeWatch::~ColourSchemeWatch() {
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (gnome_handler_) g_signal_handler_disconnect(gnome_.get(), gnome_handler_);
}

std::optional<ColourScheme> ColourSchemeWatch::read_portal() {
  if (!bus_) return std::nullopt;
  // Not started for us: starting a portal can take seconds, and a desktop
  // that has one runs it already.
  for (const char* method : {"ReadOne", "Read"}) {
    GErrorPtr error;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearance, kColourSchemeKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, GErrorOut(error)));
    if (reply) {
      VariantPtr value(g_variant_get_child_value(reply.get(), 0));
      return scheme_of(value.get());
    }
    // A portal older than ReadOne has Read only.
    if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) break;
  }
  return std::nullopt;
}

void ColourSchemeWatch::watch_gnome() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  // GSettings aborts on a schema or key that is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInterface, TRUE);
  if (!schema) return;
  const bool has_key = g_settings_schema_has_key(schema, kColourSchemeKey);
  g_settings_schema_unref(schema);
  if (!has_key) return;
  gnome_ = GObjectPtr<GSettings>(g_settings_new(kGnomeInterface));
  gnome_handler_ = connect(gnome_.get(), "changed::color-scheme", on_gnome_changed, this);
  const GCharPtr value(g_settings_get_string(gnome_.get(), kColourSchemeKey));
  scheme_ = gnome_colour_scheme(value ? value.get() : "");
}

void ColourSchemeWatch::update(ColourScheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  if (changed_) changed_(scheme);
}

void ColourSchemeWatch::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                           GVariant* parameters, gpointer data) {
  auto* self = static_cast<ColourSchemeWatch*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw);
  const VariantPtr value(raw);
  if (g_str_equal(name_space, kAppearance) && g_str_equal(key, kColourSchemeKey)) {
    // The portal speaks for the desktop now.
    if (self->gnome_handler_) g_signal_handler_disconnect(self->gnome_.get(), std::exchange(self->gnome_handler_, 0));
    self->update(scheme_of(value.get()));
  }
}

void ColourSchemeWatch::on_gnome_changed(GSettings* settings, const char*, ColourSchemeWatch* self) {
  const GCharPtr value(g_settings_get_string(settings, kColourSchemeKey));
  self->update(gnome_colour_scheme(value ? value.get() : ""));
}

}  // namespace corvane::platform::gtk
