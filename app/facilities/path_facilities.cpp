/*
 * Answers the path.* commands on worker threads. The decoders check a page's arguments first, so
 * the handlers work on complete values without null characters in the paths. Six commands only
 * transform the text they are given. The two resolving commands start from a real place, the
 * working directory or a named folder, and pass their result through `if_chosen`, which gives it
 * out only when the user's choices cover it.
 */
#include "app/facilities/path_facilities.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"

namespace corvane {

namespace {

using platform::UserFolder;

// The limit is inclusive: 256 parts are accepted, 257 are refused, and an empty array passes.
constexpr std::size_t max_parts = 256;

// A null character would end the path early wherever it is later read as a C string, so that the
// path checked and the path used could differ.
void require_path(const Args& args, std::string_view name, const std::string& path) {
  if (path.find('\0') != std::string::npos) args.reject(name, "路径不能包含空字符");
}

struct PathArgs {
  std::string path;
  static PathArgs decode(const Args& args) {
    PathArgs decoded{args.string("path")};
    require_path(args, "path", decoded.path);
    return decoded;
  }
};

struct BasenameArgs {
  std::string path;
  std::string ext;
  static BasenameArgs decode(const Args& args) {
    // Goes through PathArgs so that `path` gets the same check; a missing `ext` becomes an empty
    // string.
    return {PathArgs::decode(args).path, args.optional_string("ext").value_or("")};
  }
};

struct PartsArgs {
  std::vector<std::string> paths;
  static PartsArgs decode(const Args& args) {
    const Json* value = args.any("paths");
    const std::string shape = "应为最多 " + std::to_string(max_parts) + " 个字符串的数组";
    // `reject` does not return, which is what makes the use of `value` on the next line valid.
    if (value == nullptr) args.reject("paths", "缺少必填参数");
    if (!value->is_array() || value->size() > max_parts) args.reject("paths", shape);
    PartsArgs decoded;
    for (const auto& part : *value) {
      // One part that is no string refuses the whole call; nothing is skipped or converted.
      if (!part.is_string()) args.reject("paths", shape);
      decoded.paths.push_back(part.get<std::string>());
      require_path(args, "paths", decoded.paths.back());
    }
    return decoded;
  }
};

// The names pages use for the folders, and where each is: one of the
// user's folders, or the program's own folder inside one.
enum class Base { User, AppConfig, AppData, AppCache, AppLog };
struct DirectoryName {
  std::string_view name;
  Base base;
  UserFolder folder;  // the user's folder it is or lies in; unused for AppConfig and AppLog
};
// The array's size is written out: an entry added without raising it does not compile, and one
// removed without lowering it leaves an entry with an empty name that an empty `directory` would
// match.
constexpr std::array<DirectoryName, 15> directory_names{{
    {"home", Base::User, UserFolder::Home},
    {"desktop", Base::User, UserFolder::Desktop},
    {"documents", Base::User, UserFolder::Documents},
    {"downloads", Base::User, UserFolder::Downloads},
    {"pictures", Base::User, UserFolder::Pictures},
    {"music", Base::User, UserFolder::Music},
    {"videos", Base::User, UserFolder::Videos},
    {"config", Base::User, UserFolder::Config},
    {"data", Base::User, UserFolder::Data},
    {"cache", Base::User, UserFolder::Cache},
    {"app_config", Base::AppConfig, UserFolder::Config},
    {"app_data", Base::AppData, UserFolder::Data},
    {"app_cache", Base::AppCache, UserFolder::Cache},
    {"app_log", Base::AppLog, UserFolder::Home},
    {"temp", Base::User, UserFolder::Temp},
}};

struct DirectoryArgs {
  DirectoryName directory;
  std::string path;
  static DirectoryArgs decode(const Args& args) {
    const std::string name = args.string("directory");
    for (const auto& known : directory_names) {
      if (known.name == name) {
        // Copying the entry is cheap and leaves nothing dangling, as its name views a string
        // literal.
        DirectoryArgs decoded{known, args.optional_string("path").value_or("")};
        require_path(args, "path", decoded.path);
        return decoded;
      }
    }
    std::string names;
    // The separator goes before each name but the first, giving "home、desktop、documents" and so
    // on, so a new table entry shows up in the refusal by itself.
    for (const auto& known : directory_names) names += (names.empty() ? "" : "、") + std::string(known.name);
    args.reject("directory", "应为以下之一：" + names);
  }
};

// Finds where a named folder is, or nothing when the system or the configuration has no such
// place. For "app_data" that is the user's data folder joined with the bundle identifier;
// "app_config" and "app_log" come from the running program's own settings instead, whatever
// `folder` says.
std::optional<std::string> folder_of(AppContext& ctx, const DirectoryName& directory) {
  const std::string bundle(build::bundle_identifier);
  switch (directory.base) {
    case Base::User: return ctx.platform.user_folder(directory.folder);
    case Base::AppConfig: return ctx.config_dir.string();
    case Base::AppData:
    case Base::AppCache: {
      auto folder = ctx.platform.user_folder(directory.folder);
      if (!folder) return std::nullopt;
      return path_text::join({*folder, bundle});
    }
    case Base::AppLog: {
      const auto& log_directory = ctx.log.config().directory;
      // An empty log directory counts as no folder; passed on as text it would be a relative path.
      if (log_directory.empty()) return std::nullopt;
      return log_directory.string();
    }
  }
  return std::nullopt;
}

// `resolved` when the user chose it (or a folder it lies in); otherwise the
// refusal, which reveals nothing of where it is.
CommandOutcome if_chosen(AppContext& ctx, std::string resolved) {
  // Every resolved path must leave through here, as the text itself tells the page where things
  // are on disk.
  if (!ctx.facilities.chosen.allows(resolved)) return fail(std::string(not_chosen_text));
  return Json(std::move(resolved));
}

}  // namespace

void register_path_facilities(CommandTable& table) {
  table.add<PathArgs>("path.normalize", Runs::Worker, [](AppContext&, PathArgs a) -> CommandOutcome {
    return Json(path_text::normalize(a.path));
  });
  table.add<PartsArgs>("path.join", Runs::Worker, [](AppContext&, PartsArgs a) -> CommandOutcome {
    return Json(path_text::join(a.paths));
  });
  table.add<PathArgs>("path.dirname", Runs::Worker, [](AppContext&, PathArgs a) -> CommandOutcome {
    return Json(path_text::dirname(a.path));
  });
  table.add<PathArgs>("path.extname", Runs::Worker, [](AppContext&, PathArgs a) -> CommandOutcome {
    return Json(path_text::extname(a.path));
  });
  table.add<BasenameArgs>("path.basename", Runs::Worker, [](AppContext&, BasenameArgs a) -> CommandOutcome {
    return Json(path_text::basename(a.path, a.ext));
  });
  table.add<PathArgs>("path.is_absolute", Runs::Worker, [](AppContext&, PathArgs a) -> CommandOutcome {
    return Json(path_text::is_absolute(a.path));
  });
  table.add<PartsArgs>("path.resolve", Runs::Worker, [](AppContext& ctx, PartsArgs a) -> CommandOutcome {
    std::error_code failed;
    // The overload with an error code reports a working directory that was deleted or cannot be
    // read as a failure of the call instead of throwing.
    const std::filesystem::path working = std::filesystem::current_path(failed);
    if (failed) return fail("无法确定当前工作目录");
    return if_chosen(ctx, path_text::resolve(working.string(), a.paths));
  });
  table.add<DirectoryArgs>("path.resolve_directory", Runs::Worker,
                           [](AppContext& ctx, DirectoryArgs a) -> CommandOutcome {
                             const auto folder = folder_of(ctx, a.directory);
                             // A relative folder would make the result depend on the working
                             // directory, so it is treated as missing. The refusal repeats only
                             // the name the page sent.
                             if (!folder || !path_text::is_absolute(*folder)) {
                               return fail("此系统没有该目录：" + std::string(a.directory.name));
                             }
                             // The check comes after `path` is applied, so it judges the final
                             // place and not merely the named folder.
                             return if_chosen(ctx, path_text::resolve(*folder, {a.path}));
                           });
}

}  // namespace corvane
