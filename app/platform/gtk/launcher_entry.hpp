#pragma once

// The unread count on the program's launcher in docks and task bars: the
// launcher-entry signal (com.canonical.Unity.LauncherEntry.Update) on the
// session bus, naming the program by its desktop entry. A dock that starts
// later asks with Query. Plain GIO, no toolkit. Main thread only.

#include <cstdint>
#include <string>

#include <gio/gio.h>

#include "app/platform/glib_handles.hpp"

namespace corvane::platform::gtk {

class LauncherEntry {
 public:
  // `desktop_id`: the desktop entry's file name ("<id>.desktop").
  LauncherEntry(GDBusConnection* bus, const std::string& desktop_id);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // 0 hides the count.
  void set_count(std::uint32_t count);

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  GVariant* properties() const;

  GObjectPtr<GDBusConnection> bus_;
  std::string app_uri_;
  std::string path_;
  std::uint32_t count_ = 0;
  guint registration_ = 0;
};

}  // namespace corvane::platform::gtk
