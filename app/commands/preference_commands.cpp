#include "app/commands/preference_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "app/state/autostart_entry.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/setting_sources.hpp"

namespace corvane {

namespace {

constexpr std::string_view locked_text = "该设置由管理员设置，不能更改：";
constexpr std::string_view launch_at_login = "launch_at_login";

std::filesystem::path preferences_path(const AppState& state) {
  return state.settings_path.parent_path() / preferences_file_name;
}

struct SetPreferencesArgs {
  Json values = Json::object();

  static SetPreferencesArgs decode(const Args& args) {
    SetPreferencesArgs decoded;
    for (const std::string& name : args.names()) {
      const PreferenceRow* found = nullptr;
      for (const PreferenceRow& row : preferences_table) {
        if (row.name == name) found = &row;
      }
      if (found == nullptr) args.reject(name, "不是可保存的偏好");
      decoded.values[name] = *args.any(name);
    }
    return decoded;
  }
};

// The autostart entry follows the preference before the preference is
// stored, so that it is never claimed as on without its entry.
Status<std::string> follow_with_entry(const AutostartSetup& setup, bool on) {
  return on ? write_autostart_entry(setup) : remove_autostart_entry(setup);
}

CommandOutcome set_preferences(AppContext& ctx, const SetPreferencesArgs& args) {
  const AppState& state = ctx.state();
  const Json current = preferences_in_effect(state);
  Json accepted = Json::object();
  for (const auto& [name, given] : args.values.items()) {
    const PreferenceRow& row = preference_row(name);
    auto value = row.accept(nlohmann::json(given));
    if (!value) return fail(name + " 的值无效：" + value.error());
    Json taken(*value);
    if (state.policy.locks(name) && taken != current.at(name)) return fail(std::string(locked_text) + name);
    accepted[name] = std::move(taken);
  }
  // Held like a save of settings.json, so that two saves reach the files in
  // the order they were made.
  std::lock_guard saving(state.settings_save);
  const auto login = accepted.find(launch_at_login);
  const bool entry_changes = login != accepted.end() && *login != current.at(std::string(launch_at_login));
  if (login != accepted.end()) {
    // Written again even when already on: the entry may have been removed
    // by hand, or name a program that moved.
    if (auto followed = follow_with_entry(ctx.autostart, login->get<bool>()); !followed) {
      return fail(std::move(followed.error()));
    }
  }
  if (auto saved = save_preferences(preferences_path(state), nlohmann::json(accepted)); !saved) {
    // What the file still says is what counts: the entry goes back to it.
    if (entry_changes) (void)follow_with_entry(ctx.autostart, !login->get<bool>());
    return fail("无法保存偏好：" + saved.error());
  }
  return preferences_in_effect(state);
}

}  // namespace

Json preferences_in_effect(const AppState& state) {
  Json values = Json::object();
  const auto path = preferences_path(state);
  for (const PreferenceRow& row : preferences_table) {
    values[std::string(row.name)] =
        Json(effective_preference(state.policy, row, stored_preference(path, row.name)).value);
  }
  return values;
}

void register_preference_commands(CommandTable& table) {
  // Writes files: kept off the main thread.
  table.add<SetPreferencesArgs>("set_preferences", Runs::Worker, set_preferences);
}

}  // namespace corvane
