#pragma once

// A change to several settings saved as one: one replacement of
// settings.json, and the new values in effect only once it is written.

#include <string>

#include "app/state/settings_table.hpp"
#include "core/result.hpp"

namespace corvane {

// Writes the settings `state` holds with `changes` made to them, in one
// atomic replacement of the file, then puts the changes in effect and runs
// the changed rows' after-save steps. A value equal to the one in effect is
// left out, as no change. When the write fails, nothing changes,
// on disk or in memory, and the error is save_settings's. Blocks on the disk:
// for the worker pool.
Status<std::string> save_setting_changes(AppState& state, const SettingChanges& changes);

}  // namespace corvane
