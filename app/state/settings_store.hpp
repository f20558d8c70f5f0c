#pragma once

// settings.json: the six user settings, read once at start-up and rewritten
// whole after every change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct AppState;

// The file's record. Absent and JSON null both mean "nothing stored".
struct Persisted {
  std::optional<std::string> server_url = {};
  std::optional<std::string> update_url = {};
  std::optional<bool> update_enabled = {};
  std::optional<std::string> startup_mode = {};
  std::optional<std::string> web_entry_path = {};
  std::optional<std::string> shell_theme = {};

  friend bool operator==(const Persisted&, const Persisted&) = default;
};

// Strict reading: the text must be one JSON object (surrounded by JSON white
// space only) whose known members have the right type and whose member names
// are all distinct. Anything else yields a record with every member absent;
// one bad member discards the whole file. Unknown members are skipped.
Persisted parse_settings(std::string_view text);

// Never fails: a missing, unreadable, non-UTF-8 or malformed file reads as
// an empty record.
Persisted load_settings(const std::filesystem::path& path);

// The written form: two-space indentation, all six members in a fixed order,
// absent ones as null, no line break after the closing brace.
std::string format_settings(const Persisted& values);

// Snapshots the six settings (one lock at a time) and replaces the file at
// `state.settings_path`. The error text is the system's message with its
// number; the previous file stays intact when the write fails.
Status<std::string> save_settings(const AppState& state);

// The six settings as `state` holds them now, each read under its own lock.
Persisted snapshot_settings(const AppState& state);

}  // namespace corvane
