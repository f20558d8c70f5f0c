#pragma once

// The main window's zoom label: the page zoom ("125%") over the bottom
// right of the page while it is not 100 %, with a button back to 100 %.

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace corvane::platform::gtk {

class ZoomIndicator {
 public:
  // Adds the label, hidden, to `overlay`; the button calls `reset`. Main
  // thread.
  ZoomIndicator(GtkOverlay* overlay, std::function<void()> reset);
  ZoomIndicator(const ZoomIndicator&) = delete;
  ZoomIndicator& operator=(const ZoomIndicator&) = delete;

  // Shows `text`, or hides the label.
  void show(const std::optional<std::string>& text);

 private:
  std::function<void()> reset_;
  GtkWidget* box_ = nullptr;    // owned by the overlay
  GtkWidget* label_ = nullptr;
};

}  // namespace corvane::platform::gtk
