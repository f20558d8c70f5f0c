#pragma once

// The update check and install that the page's commands and the menu share.
// Both wait on the network without holding a thread: the request runs on the
// transfer thread, and what is slow (reading the manifest, unpacking,
// swapping the bundle) runs on the workers. Completions run on a worker.

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/update/check.hpp"
#include "core/update/download.hpp"

namespace corvane {

class AppContext;

inline constexpr const char* no_pending_update_text = "没有待安装的更新，请先检查更新";
inline constexpr const char* check_failed_prefix = "检查更新失败：";
inline constexpr const char* install_failed_prefix = "更新失败（未改动当前版本）：";

using CheckDone = std::function<void(Result<UpdateCheckResult, std::string>)>;
using InstallDone = std::function<void(Status<std::string>)>;

// The application's update check, the page's and the menu's: resolves the
// configuration and asks the update server (core's check_for_update). Fills
// the pending slot with a found update, empties it for "none" and
// "disabled", and leaves it as it was on failure (texts start with
// check_failed_prefix, except an endpoint or set-up error, which is its own
// text).
void run_update_check(AppContext& ctx, CheckDone done);

// A copy of the pending update, taken under its lock; the slot keeps it.
std::optional<UpdateRecord> pending_update(AppContext& ctx);

// Downloads `update`, checks its signature against the key, and replaces the
// bundle; `events` report the download. A failure text starts with
// install_failed_prefix; the bundle and the pending slot are left alone. On
// success the slot is emptied; restarting is the caller's step.
void install_update(AppContext& ctx, const UpdateRecord& update, update::InstallEvents events,
                    InstallDone done);

}  // namespace corvane
