#pragma once

// The bar at the bottom of the main window that shows how a download goes:
// a line of text and a progress bar, hidden a few seconds after the
// download ended.

#include <string>

#include <gtk/gtk.h>

namespace corvane::platform::gtk {

class DownloadBar {
 public:
  // Adds the bar, hidden, to `overlay`. Main thread.
  explicit DownloadBar(GtkOverlay* overlay);
  ~DownloadBar();
  DownloadBar(const DownloadBar&) = delete;
  DownloadBar& operator=(const DownloadBar&) = delete;

  // Shows `text` and `fraction` (0 to 1); `done` hides the bar a moment later.
  void show(const std::string& text, double fraction, bool done);

 private:
  GtkWidget* bar_ = nullptr;  // revealer; owned by the overlay
  GtkWidget* label_ = nullptr;
  GtkWidget* progress_ = nullptr;
  guint hide_source_ = 0;
};

}  // namespace corvane::platform::gtk
