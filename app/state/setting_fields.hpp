#pragma once

// The list of user settings, one line each. The structs that hold a value
// per setting (the file's record, the start-up values, the live state) and
// the rows of settings_table.hpp are all made from it, so a setting is named
// once. A line reads:
//   SETTING(member, view name, stored type, live type, given type,
//           start-up rule, page rule, step after a save or nullptr)
// `member` is also the name in settings.json; the view name is the one the
// settings view (get_settings) shows. The rules live in settings_rules.hpp.
// Order: the order settings.json writes them and the settings view shows
// them. Adding a setting: a line here, its rules, its field in the dialog.

#include <optional>
#include <string>

#define CORVANE_SETTINGS(SETTING)                                                              \
  SETTING(server_url, "server_url", std::string, std::string, std::string, initial_server_url, \
          accept_server_url, nullptr)                                                          \
  SETTING(update_url, "update_override_url", std::string, std::optional<std::string>,         \
          std::optional<std::string>, initial_update_url, accept_update_url,                   \
          forget_found_update)                                                                 \
  SETTING(update_enabled, "update_user_enabled", bool, std::optional<bool>,                   \
          std::optional<bool>, initial_update_enabled, accept_update_enabled,                  \
          forget_found_update)                                                                 \
  SETTING(startup_mode, "startup_mode", std::string, std::string, std::string,                 \
          initial_startup_mode, accept_startup_mode, nullptr)                                  \
  SETTING(web_entry_path, "web_entry_path", std::string, std::string, std::string,             \
          initial_web_entry_path, accept_web_entry_path, nullptr)                              \
  SETTING(shell_theme, "shell_theme", std::string, std::string, std::string,                   \
          initial_shell_theme, accept_shell_theme, nullptr)
