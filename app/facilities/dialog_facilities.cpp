#include "app/facilities/dialog_facilities.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.hpp"

namespace corvane {

namespace {

using platform::FileDialog;
using platform::FileFilter;
using platform::MessageDialog;

constexpr std::size_t max_filters = 32;
constexpr std::size_t max_extensions = 64;
constexpr std::size_t max_extension_length = 32;

MessageDialog::Kind message_kind(const Args& args) {
  const auto kind = args.optional_string("kind");
  if (!kind || *kind == "info") return MessageDialog::Kind::Info;
  if (*kind == "warning") return MessageDialog::Kind::Warning;
  if (*kind == "error") return MessageDialog::Kind::Error;
  args.reject("kind", "应为 \"info\"、\"warning\" 或 \"error\"");
}

// "png", "tar.gz" or "*": letters, digits and _ + - with dots between them.
// Nothing a file chooser would read as a pattern of its own.
bool is_extension(const std::string& text) {
  if (text == "*") return true;
  if (text.empty() || text.size() > max_extension_length || text.front() == '.' || text.back() == '.') return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '+' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return text.find("..") == std::string::npos;
}

std::vector<FileFilter> file_filters(const Args& args) {
  const Json* value = args.any("filters");
  if (value == nullptr || value->is_null()) return {};
  const std::string shape = "应为最多 " + std::to_string(max_filters) +
                            " 项 {name: 字符串, extensions: [扩展名, …]} 的数组；扩展名如 \"png\"（不带点）或 \"*\"，每项 1 到 " +
                            std::to_string(max_extensions) + " 个";
  if (!value->is_array() || value->size() > max_filters) args.reject("filters", shape);
  std::vector<FileFilter> filters;
  for (const auto& item : *value) {
    if (!item.is_object()) args.reject("filters", shape);
    auto name = item.find("name");
    auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array() ||
        extensions->empty() || extensions->size() > max_extensions) {
      args.reject("filters", shape);
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string() || !is_extension(extension.get<std::string>())) args.reject("filters", shape);
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string default_path(const Args& args) {
  std::string path = args.optional_string("default_path").value_or("");
  if (path.find('\0') != std::string::npos) args.reject("default_path", "路径不能包含空字符");
  return path;
}

FileDialog open_dialog(const Args& args) {
  FileDialog dialog;
  dialog.kind = FileDialog::Kind::Open;
  dialog.title = args.optional_string("title").value_or("");
  dialog.multiple = args.optional_bool("multiple").value_or(false);
  dialog.directory = args.optional_bool("directory").value_or(false);
  dialog.default_path = default_path(args);
  dialog.filters = file_filters(args);
  return dialog;
}

FileDialog save_dialog(const Args& args) {
  FileDialog dialog;
  dialog.kind = FileDialog::Kind::Save;
  dialog.title = args.optional_string("title").value_or("");
  dialog.default_path = default_path(args);
  dialog.filters = file_filters(args);
  return dialog;
}

// Shows `dialog`; the answer is null when cancelled, else the path, or all
// of them for a dialog that allowed several. The paths are recorded first,
// so the page may use them as soon as it has them. One chooser at a time:
// a page cannot pile them up in front of the window.
CommandTable::Decoder file_dialog(FileDialog (*read)(const Args&)) {
  return [read](const Args& args) -> CommandTable::Body {
    return [dialog = read(args)](AppContext& ctx, const Responder& answer) {
      if (ctx.facilities.file_dialog_shown) return answer(fail(std::string(file_dialog_shown_text)));
      ctx.facilities.file_dialog_shown = true;
      ctx.platform.choose_files(dialog, [&ctx, dialog, answer](std::vector<std::string> paths) {
        ctx.facilities.file_dialog_shown = false;
        if (paths.empty()) {
          answer(Json(nullptr));
          return;
        }
        for (const auto& path : paths) {
          if (dialog.directory) {
            ctx.facilities.chosen.add_directory(path);
          } else {
            ctx.facilities.chosen.add_file(path);
          }
        }
        if (dialog.multiple) {
          answer(Json(paths));
        } else {
          answer(Json(paths.front()));
        }
      });
    };
  };
}

}  // namespace

void register_dialog_facilities(CommandTable& table) {
  table.add_raw("dialog.message", Runs::MainThread, [](const Args& args) -> CommandTable::Body {
    MessageDialog dialog;
    dialog.message = args.string("message");
    dialog.title = args.optional_string("title").value_or("Corvane");
    dialog.kind = message_kind(args);
    dialog.ok_label = args.optional_string("ok_label").value_or("");
    dialog.cancel_label = args.optional_string("cancel_label");
    return [dialog](AppContext& ctx, const Responder& answer) {
      ctx.facilities.dialogs.ask({dialog, std::nullopt, ""}, [answer](const auto& answered) {
        if (!answered) return answer(fail(answered.error()));
        answer(Json(answered->ok));
      });
    };
  });
  table.add_raw("dialog.open", Runs::MainThread, file_dialog(open_dialog));
  table.add_raw("dialog.save", Runs::MainThread, file_dialog(save_dialog));
}

}  // namespace corvane
