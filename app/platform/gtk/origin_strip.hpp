#pragma once

// The strip above the web view that says whose page a window shows while it
// is not the configured server's: a sign-in host's. It is a GTK widget of
// the window, outside the web view, so no page can draw it, move it or
// cover it: the host in full, whether the connection is encrypted, who
// issued the certificate, and a way back to the workspace.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvane::platform::gtk {

class OriginStrip {
 public:
  // Packs the strip, hidden, at the top of `box`; `back` runs when its
  // button is pressed. `label` names the window in the testing build's
  // record of the strip. Main thread.
  OriginStrip(GtkBox* box, std::string label, std::function<void()> back);
  OriginStrip(const OriginStrip&) = delete;
  OriginStrip& operator=(const OriginStrip&) = delete;

  // Shows what `view` has committed now (its address and TLS state), or
  // hides the strip.
  void show(WebKitWebView* view);
  void hide();

 private:
  std::string label_;
  std::function<void()> back_;
  GtkWidget* strip_ = nullptr;  // owned by the box
  GtkWidget* host_ = nullptr;
  GtkWidget* lock_ = nullptr;
  GtkWidget* issuer_ = nullptr;
  // What the strip shows now, for the testing build's record.
  std::string shown_;
};

}  // namespace corvane::platform::gtk
