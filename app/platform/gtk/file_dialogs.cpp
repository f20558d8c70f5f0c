// File choosers for pages (GtkFileChooserNative: the desktop portal's
// dialog under Flatpak and Wayland, GTK's own elsewhere) and the user's
// folders as GLib knows them.

#include <cctype>
#include <memory>
#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "core/path_text.hpp"

namespace corvane::platform::gtk {

namespace {

void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
using StringListPtr = std::unique_ptr<GSList, FreeWith<free_string_list>>;

// "png" -> "*.[pP][nN][gG]": GTK 3 matches patterns case by case, and a
// photo is as often "IMG.JPG" as "img.jpg".
std::string pattern_for(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* made = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(made, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(made, pattern_for(extension).c_str());
    gtk_file_chooser_add_filter(chooser, made);
  }
}

// Points the dialog at `default_path`'s folder and, for a save, proposes
// its name. Nothing is looked up: a folder that is not there leaves the
// dialog where it would open anyway.
void prefill(GtkFileChooser* chooser, const FileDialog& dialog) {
  const std::string& path = dialog.default_path;
  if (path.empty()) return;
  const bool folder_only = path.back() == '/' || dialog.directory;
  const std::string folder = folder_only ? path : path_text::dirname(path);
  if (path_text::is_absolute(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!folder_only && dialog.kind == FileDialog::Kind::Save) {
    gtk_file_chooser_set_current_name(chooser, path_text::basename(path).c_str());
  }
}

}  // namespace

void GtkPlatform::choose_files(FileDialog dialog, std::function<void(std::vector<std::string> paths)> chosen) {
  on_main([this, dialog = std::move(dialog), chosen = std::move(chosen)]() mutable {
    GtkWindow* parent = window_ && window_->window ? GTK_WINDOW(window_->window) : nullptr;
    const bool save = dialog.kind == FileDialog::Kind::Save;
    const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !dialog.title.empty() ? dialog.title
                              : save                ? "保存文件"
                              : dialog.directory    ? "选择文件夹"
                                                    : "打开文件";
    GObjectPtr<GtkFileChooserNative> native(gtk_file_chooser_native_new(
        title.c_str(), parent, action, save ? "保存" : dialog.directory ? "选择" : "打开", "取消"));
    auto* chooser = GTK_FILE_CHOOSER(native.get());
    // Not modal: a page that opens one chooser after another must not keep
    // the user from the window's menu, its close button and Ctrl+Q.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, dialog.filters);
    prefill(chooser, dialog);

    using Chosen = std::function<void(std::vector<std::string>)>;
    connect(
        native.get(), "response",
        +[](GtkNativeDialog* shown, gint response, Chosen* chosen) {
          // The reference taken over from choose_files(): the dialog goes
          // once its answer is handed on.
          GObjectPtr<GtkNativeDialog> owned(shown);
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            StringListPtr names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(shown)));
            for (GSList* item = names.get(); item; item = item->next) {
              paths.emplace_back(static_cast<const char*>(item->data));
            }
          }
          if (*chosen) std::exchange(*chosen, nullptr)(std::move(paths));
        },
        std::make_unique<Chosen>(std::move(chosen)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native.get()));
    native.release();  // to the response handler
  });
}

std::optional<std::string> GtkPlatform::user_folder(UserFolder which) const {
  const char* path = nullptr;
  switch (which) {
    case UserFolder::Home: path = g_get_home_dir(); break;
    case UserFolder::Desktop: path = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); break;
    case UserFolder::Documents: path = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    case UserFolder::Downloads: path = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); break;
    case UserFolder::Pictures: path = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); break;
    case UserFolder::Music: path = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC); break;
    case UserFolder::Videos: path = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); break;
    case UserFolder::Config: path = g_get_user_config_dir(); break;
    case UserFolder::Data: path = g_get_user_data_dir(); break;
    case UserFolder::Cache: path = g_get_user_cache_dir(); break;
    case UserFolder::Temp: path = g_get_tmp_dir(); break;
  }
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

}  // namespace corvane::platform::gtk
