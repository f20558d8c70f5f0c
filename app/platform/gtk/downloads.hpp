#pragma once

// Files the page offers for download: the user picks the place in a native
// save dialog (the proposed name cleaned by the application, overwriting
// only after the dialog's own confirmation); the file is written under a
// hidden temporary name beside it and renamed when complete, so a failed or
// cancelled download leaves nothing behind. The window's download bar shows
// the progress.

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

class DownloadBar;

// What a download shows itself in: the window that parents its save dialog
// and the bar for its progress. Either is null once the window is gone.
struct DownloadView {
  GtkWindow* parent = nullptr;
  DownloadBar* bar = nullptr;
};

class Downloads {
 public:
  // `hooks` proposes file names; `view` tells where a download shows now.
  // Both outlive this object.
  Downloads(const PageHooks& hooks, std::function<DownloadView()> view);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Takes every download `context` starts. Main thread.
  void watch(WebKitWebContext* context);

 private:
  struct Transfer;
  static void on_started(WebKitWebContext*, WebKitDownload* download, Downloads* self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                        Transfer* transfer);
  static void on_progress(WebKitDownload* download, GParamSpec*, Transfer* transfer);
  static void on_finished(WebKitDownload* download, Transfer* transfer);
  static void on_failed(WebKitDownload*, GError* error, Transfer* transfer);
  void show(const std::string& text, double fraction, bool done) const;

  const PageHooks& hooks_;
  std::function<DownloadView()> view_;
};

}  // namespace corvane::platform::gtk
