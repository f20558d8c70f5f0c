#pragma once

// The menu's update check: the same check as the page's, reported only
// through native message dialogs so that whatever the window shows stays
// undisturbed; a found update is offered with its notes and installed
// without a progress display, and a declined forced update ends the program.

#include <string>

#include "app/platform/platform.hpp"
#include "core/update/check.hpp"

namespace corvane {

class AppContext;

inline constexpr std::size_t max_dialog_notes = 400;  // Unicode scalar values

// The dialog for the check's outcome: a failure, "none", "disabled" or an
// offered update.
platform::MessageDialog check_dialog(const Result<UpdateCheckResult, std::string>& outcome);

// The dialog of a failed menu install.
platform::MessageDialog install_failed_dialog(std::string text);

// Runs one menu flow in the background and returns at once: check, one
// dialog, and after "立即更新" the install and the restart.
void start_menu_update(AppContext& ctx);

}  // namespace corvane
