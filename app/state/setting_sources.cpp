/*
 * Works out the value in effect of each setting and preference, and where it came from. A
 * setting's live value is compared with what start-up would choose from the stored record and the
 * policy. A preference is resolved from its file at each call, the first source that has a usable
 * value winning.
 */
#include "app/state/setting_sources.hpp"

namespace corvane {

namespace {

template <class T>
nlohmann::json to_json_value(const T& value) {
  return nlohmann::json(value);
}
template <class T>
nlohmann::json to_json_value(const std::optional<T>& value) {
  // An unset value becomes JSON null, so the setting still shows up in the list.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view source_name(SettingSource source) {
  switch (source) {
    case SettingSource::Default: return "default";
    case SettingSource::SettingsFile: return "settings.json";
    case SettingSource::PreferencesFile: return "preferences.json";
    case SettingSource::PolicyDefault: return "policy default";
    case SettingSource::PolicyLocked: return "policy locked";
  }
  return "default";
}

EffectiveSetting effective_preference(const Policy& policy, const PreferenceRow& row,
                                      const std::optional<nlohmann::json>& stored) {
  const std::string name(row.name);
  // Asked apart from the lookup below: when the name is locked but preference_locks has no value
  // for it, a later source gives the value and the result still says locked.
  const bool locked = policy.locks(row.name);
  if (const auto it = policy.preference_locks.find(row.name); it != policy.preference_locks.end()) {
    return {name, it->second, SettingSource::PolicyLocked, true};
  }
  if (stored) {
    // A stored value the row's rule refuses is passed over, and the policy's default gets its
    // turn.
    if (auto accepted = row.accept(*stored)) return {name, std::move(*accepted), SettingSource::PreferencesFile, locked};
  }
  if (const auto it = policy.preference_defaults.find(row.name); it != policy.preference_defaults.end()) {
    return {name, it->second, SettingSource::PolicyDefault, locked};
  }
  return {name, row.fallback_value(), SettingSource::Default, locked};
}

bool switch_preference(const Policy& policy, const std::filesystem::path& preferences, std::string_view name) {
  const auto value = effective_preference(policy, preference_row(name), stored_preference(preferences, name)).value;
  // The type is tested first because get<bool> throws on anything but a boolean; such a value
  // counts as off.
  return value.is_boolean() && value.get<bool>();
}

std::vector<EffectiveSetting> effective_settings(const AppState& state) {
  std::vector<EffectiveSetting> settings;
  for_each_setting([&](const auto& row) {
    const auto start = start_value(row, state.stored_at_start, state.policy);
    const auto live = (state.*row.live).get();
    // An update switch that starts unset has source Default. Set to true in this run it differs
    // from its start value and is reported as settings.json; cleared again, it matches and is
    // reported as Default once more.
    const SettingSource source = live == start.value ? start.source : SettingSource::SettingsFile;
    settings.push_back({std::string(row.name), to_json_value(live), source, state.policy.locks(row.name)});
  });
  const auto preferences = state.settings_path.parent_path() / preferences_file_name;
  for (const PreferenceRow& row : preferences_table) {
    settings.push_back(effective_preference(state.policy, row, stored_preference(preferences, row.name)));
  }
  return settings;
}

}  // namespace corvane
