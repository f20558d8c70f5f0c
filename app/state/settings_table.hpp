#pragma once

// The user settings as one table: a row names a setting once, for
// settings.json, the start-up values and the live state, and carries its
// start-up rule. The store, the state and the setters read the rows; a new
// setting is a member in Persisted, InitialValues and AppState, a row here
// and its rule.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/state/app_state.hpp"

namespace corvane {

template <class Stored, class Live>
struct SettingRow {
  using StoredType = Stored;
  using LiveType = Live;
  // The member's name in settings.json.
  std::string_view name;
  std::optional<Stored> Persisted::*stored;
  Live InitialValues::*initial;
  Locked<Live> AppState::*live;
  // The start-up rule: the value in effect for what the file holds.
  Live (*from_stored)(const std::optional<Stored>& stored);
};

// The start-up rules (app_state.cpp).
std::string initial_server_url(const std::optional<std::string>& stored);
std::optional<std::string> initial_update_url(const std::optional<std::string>& stored);
std::optional<bool> initial_update_enabled(const std::optional<bool>& stored);
std::string initial_startup_mode(const std::optional<std::string>& stored);
std::string initial_web_entry_path(const std::optional<std::string>& stored);
std::string initial_shell_theme(const std::optional<std::string>& stored);

// In the order settings.json writes them.
inline const auto settings_table = std::tuple{
    SettingRow<std::string, std::string>{"server_url", &Persisted::server_url,
                                         &InitialValues::server_url, &AppState::server_url,
                                         initial_server_url},
    SettingRow<std::string, std::optional<std::string>>{"update_url", &Persisted::update_url,
                                                        &InitialValues::update_url,
                                                        &AppState::update_url, initial_update_url},
    SettingRow<bool, std::optional<bool>>{"update_enabled", &Persisted::update_enabled,
                                          &InitialValues::update_enabled,
                                          &AppState::update_enabled, initial_update_enabled},
    SettingRow<std::string, std::string>{"startup_mode", &Persisted::startup_mode,
                                         &InitialValues::startup_mode, &AppState::startup_mode,
                                         initial_startup_mode},
    SettingRow<std::string, std::string>{"web_entry_path", &Persisted::web_entry_path,
                                         &InitialValues::web_entry_path,
                                         &AppState::web_entry_path, initial_web_entry_path},
    SettingRow<std::string, std::string>{"shell_theme", &Persisted::shell_theme,
                                         &InitialValues::shell_theme, &AppState::shell_theme,
                                         initial_shell_theme},
};

inline constexpr std::size_t settings_count = std::tuple_size_v<std::decay_t<decltype(settings_table)>>;

// Calls `visit(row)` for every row, in table order.
template <class Visit>
void for_each_setting(Visit&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, settings_table);
}

}  // namespace corvane
