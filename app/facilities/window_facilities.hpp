#pragma once

#include <functional>

#include "app/platform/platform.hpp"
#include "app/surface/command_table.hpp"

namespace corvane {

// The window's properties and actions (window.*).
void register_window_facilities(CommandTable& table);

// What `take` makes of the main window's info, or "找不到窗口：main" when
// there is no window. Main thread only.
CommandOutcome window_info_or_failure(AppContext& ctx,
                                      const std::function<Json(const platform::WindowInfo&)>& take);

// Asks `action` of the main window: null, or the platform's failure text.
// Main thread only.
CommandOutcome main_window_action(AppContext& ctx, platform::WindowAction action);

}  // namespace corvane
