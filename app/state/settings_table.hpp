#pragma once

// The user settings as one table: a row names a setting once, for
// settings.json, the start-up values, the live state, the settings view and
// the changes a page sends, and carries its two rules. The store, the state,
// the view, the setters and the save of the settings dialog read the rows; a
// new setting is a member in Persisted, InitialValues and AppState, a row
// here, its rules (settings_rules.hpp) and its field in the dialog.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/state/app_state.hpp"
#include "app/state/settings_rules.hpp"
#include "app/state/update_settings.hpp"

namespace corvane {

// `Stored` is the type settings.json holds, `Live` the value in effect and
// `Given` what a settings page sends.
template <class Stored, class Live, class Given>
struct SettingRow {
  using StoredType = Stored;
  using LiveType = Live;
  using GivenType = Given;
  // The member's name in settings.json and in a save of several settings.
  std::string_view name;
  // The member's name in the settings view (get_settings).
  std::string_view view_name;
  std::optional<Stored> Persisted::*stored;
  Live InitialValues::*initial;
  Locked<Live> AppState::*live;
  // The start-up rule: the value in effect for what the file holds.
  Live (*from_stored)(const std::optional<Stored>& stored);
  // The page rule: the value in effect for what a page sends, or the text
  // the page is told.
  Accepted<Live> (*from_page)(const Given& given);
  // What else follows once a change of this setting is saved, if anything.
  void (*after_save)(AppState& state) = nullptr;
};

inline constexpr SettingRow<std::string, std::string, std::string> server_url_setting{
    .name = "server_url",
    .view_name = "server_url",
    .stored = &Persisted::server_url,
    .initial = &InitialValues::server_url,
    .live = &AppState::server_url,
    .from_stored = initial_server_url,
    .from_page = accept_server_url,
};

inline constexpr SettingRow<std::string, std::optional<std::string>, std::optional<std::string>>
    update_url_setting{
        .name = "update_url",
        .view_name = "update_override_url",
        .stored = &Persisted::update_url,
        .initial = &InitialValues::update_url,
        .live = &AppState::update_url,
        .from_stored = initial_update_url,
        .from_page = accept_update_url,
        .after_save = forget_found_update,
    };

inline constexpr SettingRow<bool, std::optional<bool>, std::optional<bool>> update_enabled_setting{
    .name = "update_enabled",
    .view_name = "update_user_enabled",
    .stored = &Persisted::update_enabled,
    .initial = &InitialValues::update_enabled,
    .live = &AppState::update_enabled,
    .from_stored = initial_update_enabled,
    .from_page = accept_update_enabled,
    .after_save = forget_found_update,
};

inline constexpr SettingRow<std::string, std::string, std::string> startup_mode_setting{
    .name = "startup_mode",
    .view_name = "startup_mode",
    .stored = &Persisted::startup_mode,
    .initial = &InitialValues::startup_mode,
    .live = &AppState::startup_mode,
    .from_stored = initial_startup_mode,
    .from_page = accept_startup_mode,
};

inline constexpr SettingRow<std::string, std::string, std::string> web_entry_path_setting{
    .name = "web_entry_path",
    .view_name = "web_entry_path",
    .stored = &Persisted::web_entry_path,
    .initial = &InitialValues::web_entry_path,
    .live = &AppState::web_entry_path,
    .from_stored = initial_web_entry_path,
    .from_page = accept_web_entry_path,
};

inline constexpr SettingRow<std::string, std::string, std::string> shell_theme_setting{
    .name = "shell_theme",
    .view_name = "shell_theme",
    .stored = &Persisted::shell_theme,
    .initial = &InitialValues::shell_theme,
    .live = &AppState::shell_theme,
    .from_stored = initial_shell_theme,
    .from_page = accept_shell_theme,
};

// In the order settings.json writes them and the settings view shows them.
inline constexpr std::tuple settings_table{server_url_setting,   update_url_setting,
                                           update_enabled_setting, startup_mode_setting,
                                           web_entry_path_setting, shell_theme_setting};

using SettingsTable = std::remove_const_t<decltype(settings_table)>;
inline constexpr std::size_t settings_count = std::tuple_size_v<SettingsTable>;

template <template <class Row> class Of, class Table>
struct PerSettingOf;
template <template <class Row> class Of, class... Row>
struct PerSettingOf<Of, std::tuple<Row...>> {
  using type = std::tuple<Of<Row>...>;
};

// A tuple with one element per row, in table order: `Of<row type>`.
template <template <class Row> class Of>
using PerSetting = typename PerSettingOf<Of, SettingsTable>::type;

template <class Row>
using ChangeOf = std::optional<typename Row::LiveType>;

// A change to some settings: for each row, the value to put in effect, or
// nothing to leave that setting as it is.
using SettingChanges = PerSetting<ChangeOf>;

// Calls `visit(row, std::get<i>(values)...)` for every row i, in table
// order; each of `values` is a PerSetting tuple.
template <class Visit, class... Values>
void for_each_setting(Visit&& visit, Values&... values) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto one = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
      visit(std::get<Index>(settings_table), std::get<Index>(values)...);
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<settings_count>{});
}

}  // namespace corvane
