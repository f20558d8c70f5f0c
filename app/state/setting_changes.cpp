#include "app/state/setting_changes.hpp"

#include <mutex>

namespace corvane {

Status<std::string> save_setting_changes(AppState& state, const SettingChanges& given) {
  SettingChanges changes = given;
  {
    // Held until the changes are in effect: a save that starts meanwhile
    // snapshots them along with its own.
    std::lock_guard saving(state.settings_save);
    // A value equal to the one in effect is no change: a form sent whole
    // must not copy what the administrator's default or the built-in one
    // gave into the user's file, where it would outlive a change of that
    // default.
    for_each_setting(
        [&](const auto& row, auto& change) {
          if (change && *change == (state.*row.live).get()) change.reset();
        },
        changes);
    bool any = false;
    for_each_setting([&](const auto&, const auto& change) { any = any || change.has_value(); }, changes);
    if (!any) return Unit{};
    Persisted values = snapshot_settings(state);
    for_each_setting(
        [&](const auto& row, const auto& change) {
          // A locked setting can only be "changed" to the value it has,
          // which is the administrator's, not the user's: the file keeps the
          // user's own.
          if (change && !state.policy.locks(row.name)) values.*row.stored = *change;
        },
        changes);
    if (auto written = write_settings(state, values); !written.ok()) return written;
    for_each_setting(
        [&](const auto& row, const auto& change) {
          if (change) (state.*row.live).set(*change);
        },
        changes);
  }
  for_each_setting(
      [&](const auto& row, const auto& change) {
        if (change && row.after_save) row.after_save(state);
      },
      changes);
  return Unit{};
}

}  // namespace corvane
