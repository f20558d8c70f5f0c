// Files the page offers for download: the user picks the place in a native
// save dialog (the proposed name cleaned by the application, overwriting only
// after the dialog's own confirmation); the file is written under a hidden
// temporary name beside it and renamed when complete, so a failed or
// cancelled download leaves nothing behind. A bar at the bottom of the
// window shows the progress.

#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

namespace {

// Seconds the bar stays after a download ended.
constexpr guint kDoneSeconds = 4;

struct Transfer {
  GtkPlatform* self;
  std::string name;       // the file name the user chose
  std::string final_path;
  std::string temp_path;  // empty until the dialog was answered
  bool completed = false;
};

std::string directory_of(const std::string& path) {
  GCharPtr dir(g_path_get_dirname(path.c_str()));
  return dir ? dir.get() : ".";
}

std::string base_name(const std::string& path) {
  GCharPtr base(g_path_get_basename(path.c_str()));
  return base ? base.get() : path;
}

// A new, empty file beside `final_path` that no other download uses.
std::string reserve_temporary(const std::string& final_path) {
  GCharPtr templ(g_build_filename(directory_of(final_path).c_str(),
                                  ("." + base_name(final_path) + ".XXXXXX.part").c_str(), nullptr));
  const int fd = g_mkstemp_full(templ.get(), O_RDWR, 0644);
  if (fd < 0) return {};
  close(fd);
  return templ.get();
}

void remove_temporary(Transfer& transfer) {
  if (!transfer.temp_path.empty()) g_unlink(transfer.temp_path.c_str());
  transfer.temp_path.clear();
}

// The engine reports a download whose connection closed early as finished,
// not failed: the bytes received are checked against the announced length.
// A compressed body announces its compressed length, so only a plain one
// can be checked.
bool complete(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return true;
  return webkit_download_get_received_data_length(download) >= announced;
}

#ifdef CORVANE_TESTING_BUILD
// Tests read what the bar shows from the file this names: a line of text and
// fraction, tab-separated, for each change.
constexpr char kStatusLogVariable[] = "CORVANE_TEST_DOWNLOAD_STATUS";

void log_status(const std::string& text, double fraction) {
  const char* path = g_getenv(kStatusLogVariable);
  if (path == nullptr) return;
  const std::string line = text + "\t" + std::to_string(fraction) + "\n";
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}
#endif

}  // namespace

void GtkPlatform::build_download_bar(GtkWidget* overlay) {
  Window& w = *window_;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "corvane-bar");
  w.download_label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(w.download_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(w.download_label), 48);
  w.download_progress = gtk_progress_bar_new();
  gtk_widget_set_valign(w.download_progress, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(w.download_progress, 120, -1);
  gtk_box_pack_start(GTK_BOX(row), w.download_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), w.download_progress, FALSE, FALSE, 0);
  w.download_bar = gtk_revealer_new();
  gtk_container_add(GTK_CONTAINER(w.download_bar), row);
  gtk_widget_set_halign(w.download_bar, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(w.download_bar, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(w.download_bar, 12);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.download_bar);
  gtk_widget_show_all(row);
  gtk_widget_set_no_show_all(w.download_bar, TRUE);
}

void GtkPlatform::show_download_status(const std::string& text, double fraction, bool done) {
  if (!window_ || !window_->download_bar) return;
  Window& w = *window_;
#ifdef CORVANE_TESTING_BUILD
  log_status(text, fraction);
#endif
  gtk_label_set_text(GTK_LABEL(w.download_label), text.c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.download_progress), fraction);
  gtk_widget_show(w.download_bar);
  gtk_revealer_set_reveal_child(GTK_REVEALER(w.download_bar), TRUE);
  if (w.download_hide_source) g_source_remove(std::exchange(w.download_hide_source, 0));
  if (!done) return;
  w.download_hide_source = g_timeout_add_seconds(kDoneSeconds, +[](gpointer data) -> gboolean {
    auto* self = static_cast<GtkPlatform*>(data);
    if (self->window_) {
      self->window_->download_hide_source = 0;
      gtk_widget_hide(self->window_->download_bar);
    }
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkPlatform::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  auto* transfer = new Transfer{self, "", "", ""};
  g_object_set_data_full(G_OBJECT(download), "corvane-transfer", transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });

  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* download,
                                                                  gchar* suggested, gpointer data) -> gboolean {
    auto* transfer = static_cast<Transfer*>(data);
    GtkPlatform* self = transfer->self;
    const std::string proposed = self->page_hooks_.download_name
                                     ? self->page_hooks_.download_name(suggested ? suggested : "")
                                     : base_name(suggested ? suggested : "download");
    GtkWindow* parent = self->window_ && self->window_->window ? GTK_WINDOW(self->window_->window) : nullptr;
    GtkWidget* chooser = gtk_file_chooser_dialog_new("保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                     "取消", GTK_RESPONSE_CANCEL, "保存",
                                                     GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), downloads ? downloads : g_get_home_dir());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed.c_str());
    g_object_ref(download);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* chooser, gint response, gpointer data) {
      auto* download = static_cast<WebKitDownload*>(data);
      auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), "corvane-transfer"));
      GCharPtr path(response == GTK_RESPONSE_ACCEPT
                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                        : nullptr);
      gtk_widget_destroy(GTK_WIDGET(chooser));
      if (path && transfer) transfer->temp_path = reserve_temporary(path.get());
      if (!path || !transfer || transfer->temp_path.empty()) {
        webkit_download_cancel(download);
      } else {
        transfer->final_path = path.get();
        transfer->name = base_name(transfer->final_path);
        // The temporary file exists (reserved empty); the engine may replace it.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, transfer->temp_path.c_str());
        transfer->self->show_download_status("正在下载 " + transfer->name, 0, false);
      }
      g_object_unref(download);
    }), download);
    gtk_widget_show(chooser);
    return TRUE;  // the destination comes when the dialog is answered
  }), transfer);

  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(+[](WebKitDownload* download,
                                                                           GParamSpec*, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (transfer->temp_path.empty()) return;
    const double fraction = webkit_download_get_estimated_progress(download);
    transfer->self->show_download_status(
        "正在下载 " + transfer->name + " " + std::to_string(static_cast<int>(fraction * 100)) + "%",
        fraction, false);
  }), transfer);

  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    if (transfer->temp_path.empty()) return;  // failed or cancelled: handled there
    if (!complete(download)) {
      remove_temporary(*transfer);
      transfer->self->show_download_status("下载失败：" + transfer->name, 0, true);
      return;
    }
    // The user confirmed replacing an existing file in the dialog.
    if (g_rename(transfer->temp_path.c_str(), transfer->final_path.c_str()) == 0) {
      transfer->temp_path.clear();
      transfer->completed = true;
      transfer->self->show_download_status("已下载 " + transfer->name, 1, true);
    } else {
      remove_temporary(*transfer);
      transfer->self->show_download_status("下载失败：无法保存 " + transfer->name, 0, true);
    }
  }), transfer);

  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
    auto* transfer = static_cast<Transfer*>(data);
    const bool started = !transfer->temp_path.empty();
    remove_temporary(*transfer);
    if (started && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      transfer->self->show_download_status("下载失败：" + transfer->name, 0, true);
    }
  }), transfer);
}

}  // namespace corvane::platform::gtk
