#pragma once

// The user settings as one table: a row names a setting once, for
// settings.json, the start-up values, the live state, the settings view and
// the changes a page sends, and carries its two rules. The rows are made
// from the list in setting_fields.hpp, which also gives the structs their
// members. The store, the state, the view, the setters and the save of the
// settings dialog read the rows; a new setting is a line in that list, its
// rules (settings_rules.hpp) and its field in the dialog.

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
  // The administrator's default and locked value (policy.json).
  std::optional<Live> PolicyValues::*policy;
  // The start-up rule: the value in effect for what the file holds.
  Live (*from_stored)(const std::optional<Stored>& stored);
  // The page rule: the value in effect for what a page sends, or the text
  // the page is told.
  Accepted<Live> (*from_page)(const Given& given);
  // What else follows once a change of this setting is saved, if anything.
  void (*after_save)(AppState& state) = nullptr;
};

// One row per line of the settings list: `<member>_setting`.
#define CORVANE_SETTING_ROW(member, view, Stored, Live, Given, start_up_rule, page_rule, after) \
  inline constexpr SettingRow<Stored, Live, Given> member##_setting{                           \
      .name = #member,                                                                       \
      .view_name = view,                                                                     \
      .stored = &Persisted::member,                                                          \
      .initial = &InitialValues::member,                                                     \
      .live = &AppState::member,                                                             \
      .policy = &PolicyValues::member,                                                       \
      .from_stored = start_up_rule,                                                          \
      .from_page = page_rule,                                                                \
      .after_save = after,                                                                   \
  };
CORVANE_SETTINGS(CORVANE_SETTING_ROW)
#undef CORVANE_SETTING_ROW

// In the order settings.json writes them and the settings view shows them.
#define CORVANE_SETTING_ROW_NAME(member, ...) member##_setting,
inline constexpr std::tuple settings_table{CORVANE_SETTINGS(CORVANE_SETTING_ROW_NAME)};
#undef CORVANE_SETTING_ROW_NAME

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
