#pragma once

// The desktop's colour scheme and its changes. GTK 3 reads neither source
// itself: the settings portal, which every desktop with portals answers, and
// GNOME's own setting where no portal runs.

#include <functional>
#include <optional>

#include <gio/gio.h>

#include "app/platform/glib_handles.hpp"
#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

class ColourSchemeWatch {
 public:
  // `changed` runs on the main thread when the scheme differs from the last
  // one known.
  explicit ColourSchemeWatch(std::function<void(ColourScheme)> changed);
  ~ColourSchemeWatch();
  ColourSchemeWatch(const ColourSchemeWatch&) = delete;
  ColourSchemeWatch& operator=(const ColourSchemeWatch&) = delete;

  ColourScheme current() const { return scheme_; }

 private:
  // The portal's answer now; none where no portal runs.
  std::optional<ColourScheme> read_portal();
  void watch_gnome();
  void update(ColourScheme scheme);
  static void on_setting_changed(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                 const char* signal, GVariant* parameters, gpointer self);
  static void on_gnome_changed(GSettings*, const char* key, ColourSchemeWatch* self);

  std::function<void(ColourScheme)> changed_;
  ColourScheme scheme_ = ColourScheme::NoPreference;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  GObjectPtr<GSettings> gnome_;
  gulong gnome_handler_ = 0;
};

}  // namespace corvane::platform::gtk
