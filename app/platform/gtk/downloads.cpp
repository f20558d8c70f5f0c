#include "app/platform/gtk/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <glib/gstdio.h>

#include "app/platform/glib_handles.hpp"
#include "app/platform/gtk/download_bar.hpp"
#include "app/platform/gtk/signals.hpp"
#include "core/path_text.hpp"
#include "core/result.hpp"

namespace corvane::platform::gtk {

struct Downloads::Transfer {
  Downloads* owner;
  std::string name;       // the file name the user chose
  std::string final_path;
  std::string temp_path;  // empty until the dialog was answered
  bool completed = false;
};

namespace {

constexpr char kTransferKey[] = "corvane-transfer";

std::string directory_of(const std::string& path) {
  GCharPtr dir(g_path_get_dirname(path.c_str()));
  return dir ? dir.get() : ".";
}

std::string base_name(const std::string& path) {
  GCharPtr base(g_path_get_basename(path.c_str()));
  return base ? base.get() : path;
}

// The engine writes a download to its destination with this added, and
// renames it when done.
constexpr std::string_view engine_suffix = ".wkdownload";
constexpr std::string_view temporary_suffix = ".XXXXXX.part";

// A new, empty file beside `final_path` that no other download uses, or why
// there is none. Its name starts with the final one, shortened so that the
// engine's own suffix still fits: a name near the file system's limit
// would otherwise fail on the way.
Result<std::string, std::string> reserve_temporary(const std::string& final_path) {
  const std::size_t room = path_text::max_name_bytes - engine_suffix.size() - temporary_suffix.size() - 1;
  const std::string name =
      "." + path_text::fit_name(base_name(final_path), room) + std::string(temporary_suffix);
  GCharPtr templ(g_build_filename(directory_of(final_path).c_str(), name.c_str(), nullptr));
  const int fd = g_mkstemp_full(templ.get(), O_RDWR, 0644);
  if (fd < 0) return fail(std::string(g_strerror(errno)));
  close(fd);
  return std::string(templ.get());
}

void remove_temporary(std::string& temp_path) {
  if (!temp_path.empty()) g_unlink(temp_path.c_str());
  temp_path.clear();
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


}  // namespace

Downloads::Downloads(const PageHooks& hooks, std::function<DownloadView()> view)
    : hooks_(hooks), view_(std::move(view)) {}

void Downloads::watch(WebKitWebContext* context) {
  connect(context, "download-started", on_started, this);
}

void Downloads::show(const std::string& text, double fraction, bool done) const {
  if (DownloadBar* bar = view_().bar) bar->show(text, fraction, done);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, Downloads* self) {
  auto* transfer = new Transfer{self, "", "", ""};
  g_object_set_data_full(G_OBJECT(download), kTransferKey, transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });
  connect(download, "decide-destination", on_decide_destination, transfer);
  connect(download, "notify::estimated-progress", on_progress, transfer);
  connect(download, "finished", on_finished, transfer);
  connect(download, "failed", on_failed, transfer);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                          Transfer* transfer) {
  const Downloads& self = *transfer->owner;
  const std::string proposed = self.hooks_.download_name
                                   ? self.hooks_.download_name(suggested ? suggested : "")
                                   : base_name(suggested ? suggested : "download");
  GtkWidget* chooser = gtk_file_chooser_dialog_new("保存文件", self.view_().parent,
                                                   GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                   GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT,
                                                   nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), downloads ? downloads : g_get_home_dir());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed.c_str());
  // The dialog keeps the download alive until it is answered.
  struct Asked {
    GObjectPtr<WebKitDownload> download;
  };
  connect(
      chooser, "response",
      +[](GtkDialog* chooser, gint response, Asked* asked) {
        WebKitDownload* download = asked->download.get();
        auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), kTransferKey));
        GCharPtr path(response == GTK_RESPONSE_ACCEPT
                          ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                          : nullptr);
        if (!path || !transfer) {
          webkit_download_cancel(download);
        } else if (auto reserved = reserve_temporary(path.get()); !reserved) {
          webkit_download_cancel(download);
          transfer->owner->show("下载失败：无法在所选文件夹中创建 " + base_name(path.get()) + "（" +
                                    reserved.error() + "）",
                                0, true);
        } else {
          transfer->temp_path = std::move(*reserved);
          transfer->final_path = path.get();
          transfer->name = base_name(transfer->final_path);
          // The temporary file exists (reserved empty); the engine may replace it.
          webkit_download_set_allow_overwrite(download, TRUE);
          webkit_download_set_destination(download, transfer->temp_path.c_str());
          transfer->owner->show("正在下载 " + transfer->name, 0, false);
        }
        // Last: the dialog's connection owns `asked`.
        gtk_widget_destroy(GTK_WIDGET(chooser));
      },
      std::make_unique<Asked>(Asked{GObjectPtr<WebKitDownload>::retain(download)}));
  gtk_widget_show(chooser);
  return TRUE;  // the destination comes when the dialog is answered
}

void Downloads::on_progress(WebKitDownload* download, GParamSpec*, Transfer* transfer) {
  if (transfer->temp_path.empty()) return;
  const double fraction = webkit_download_get_estimated_progress(download);
  transfer->owner->show(
      "正在下载 " + transfer->name + " " + std::to_string(static_cast<int>(fraction * 100)) + "%",
      fraction, false);
}

void Downloads::on_finished(WebKitDownload* download, Transfer* transfer) {
  if (transfer->temp_path.empty()) return;  // failed or cancelled: handled there
  if (!complete(download)) {
    remove_temporary(transfer->temp_path);
    transfer->owner->show("下载失败：" + transfer->name, 0, true);
    return;
  }
  // The user confirmed replacing an existing file in the dialog.
  if (g_rename(transfer->temp_path.c_str(), transfer->final_path.c_str()) == 0) {
    transfer->temp_path.clear();
    transfer->completed = true;
    transfer->owner->show("已下载 " + transfer->name, 1, true);
  } else {
    const std::string reason = g_strerror(errno);
    remove_temporary(transfer->temp_path);
    transfer->owner->show("下载失败：无法保存 " + transfer->name + "（" + reason + "）", 0, true);
  }
}

void Downloads::on_failed(WebKitDownload*, GError* error, Transfer* transfer) {
  const bool started = !transfer->temp_path.empty();
  remove_temporary(transfer->temp_path);
  if (started && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    transfer->owner->show("下载失败：" + transfer->name, 0, true);
  }
}

}  // namespace corvane::platform::gtk
