#pragma once

// Where each setting's value in effect comes from: the built-in default, the
// user's own file, the administrator's default or the administrator's lock.
// Start-up takes its values from here, a save learns from here what the user
// chose, and whoever describes the installation reads effective_settings().

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/preferences_store.hpp"
#include "app/state/settings_table.hpp"

namespace corvane {

enum class SettingSource { Default, SettingsFile, PreferencesFile, PolicyDefault, PolicyLocked };

// "default", "settings.json", "preferences.json", "policy default", "policy locked".
std::string_view source_name(SettingSource source);

template <class Row>
struct StartValue {
  typename Row::LiveType value;
  SettingSource source;
};

// The value `row` starts with: the policy's locked value; else what
// settings.json holds, when its page rule takes it; else the policy's
// default; else the start-up rule's own default. Without a policy default, a
// stored value goes through the start-up rule as it always has, whatever it
// makes of it. A locked setting without a usable value starts where it would
// without the lock.
template <class Row>
StartValue<Row> start_value(const Row& row, const Persisted& stored, const Policy& policy) {
  if (const auto& locked = policy.locked_values.*row.policy) return {*locked, SettingSource::PolicyLocked};
  const auto& kept = stored.*row.stored;
  const auto& fallback = policy.defaults.*row.policy;
  if (kept) {
    const bool usable = row.from_page(typename Row::GivenType(*kept)).ok();
    if (usable || !fallback) {
      auto value = row.from_stored(kept);
      const bool is_default = !usable && value == row.from_stored(std::nullopt);
      return {std::move(value), is_default ? SettingSource::Default : SettingSource::SettingsFile};
    }
  }
  if (fallback) return {*fallback, SettingSource::PolicyDefault};
  return {row.from_stored(std::nullopt), SettingSource::Default};
}

struct EffectiveSetting {
  // As in settings.json or preferences.json and the policy file.
  std::string name;
  nlohmann::json value;
  SettingSource source;
  // Changing it is refused.
  bool locked;
};

// A preference's value: locked by the policy, else the user's `stored` value
// when its rule takes it, else the policy's default, else the built-in one.
EffectiveSetting effective_preference(const Policy& policy, const PreferenceRow& row,
                                      const std::optional<nlohmann::json>& stored);

// The value in effect of the true/false preference `name`, as `preferences`
// (the preferences.json file) holds it now.
bool switch_preference(const Policy& policy, const std::filesystem::path& preferences, std::string_view name);

// The settings in effect now, in table order, then the preferences (read
// from preferences.json beside settings.json). A setting changed in this
// run comes from settings.json.
std::vector<EffectiveSetting> effective_settings(const AppState& state);

}  // namespace corvane
