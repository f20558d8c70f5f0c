#pragma once

// The find bar of the main window (Ctrl+F): a search field over the top
// right of the page. Enter and Shift+Enter, or the arrow buttons, step
// through the matches; Escape or the close button closes it; the place among
// the matches ("2/5") shows beside the field.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/platform/find_position.hpp"
#include "app/platform/glib_handles.hpp"

namespace corvane::platform::gtk {

class FindBar {
 public:
  // Adds the bar, hidden, to `overlay`, searching in `view`. Main thread.
  FindBar(GtkOverlay* overlay, WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  void show();
  void hide();
  // A new page: the matches counted on the old one are gone. The bar stays
  // open with its text.
  void forget_matches();

 private:
  static void on_search_changed(GtkSearchEntry* entry, FindBar* self);
  static void on_counted_matches(WebKitFindController*, guint count, FindBar* self);
  static void on_failed_to_find(WebKitFindController*, FindBar* self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, FindBar* self);
  static void on_close(GtkButton*, FindBar* self);
  void set_status(const std::string& text);
  // To the next match, or the one before.
  void step(bool forward);

  WebKitWebView* view_;                       // owned by the window
  GObjectPtr<WebKitFindController> finder_;   // may outlive the view's widget
  GtkWidget* bar_ = nullptr;                  // revealer; owned by the overlay
  GtkWidget* entry_ = nullptr;
  GtkWidget* status_ = nullptr;
  FindPosition position_;
};

}  // namespace corvane::platform::gtk
