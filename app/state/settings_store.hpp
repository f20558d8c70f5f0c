#pragma once

// settings.json: the user settings (one member per row of
// settings_table.hpp), read once at start-up and rewritten whole after every
// change.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/setting_fields.hpp"

#include "core/result.hpp"

namespace corvane {

struct AppState;

// The file's record. Absent and JSON null both mean "nothing stored".
struct Persisted {
#define CORVANE_STORED_MEMBER(member, view, Stored, ...) std::optional<Stored> member = {};
  CORVANE_SETTINGS(CORVANE_STORED_MEMBER)
#undef CORVANE_STORED_MEMBER

  friend bool operator==(const Persisted&, const Persisted&) = default;
};

// Strict reading: the text must be one JSON object (surrounded by JSON white
// space only) whose known members have the right type and whose member names
// are all distinct. Anything else yields a record with every member absent;
// one bad member discards the whole file. Unknown members are skipped.
Persisted parse_settings(std::string_view text);

// A real settings file is a few hundred bytes.
inline constexpr std::size_t settings_file_max_bytes = 64 * 1024;

// The settings file as start-up finds it.
struct StoredSettings {
  Persisted values = {};
  // A file was there but its settings could not be used: not a regular file,
  // larger than settings_file_max_bytes, not readable, or not a record
  // parse_settings accepts. An empty file, one of white space only and the
  // JSON value null hold nothing and count as read.
  bool unreadable = false;
};

StoredSettings read_settings_file(const std::filesystem::path& path);

// Never fails: a missing, unreadable, non-UTF-8 or malformed file reads as
// an empty record.
Persisted load_settings(const std::filesystem::path& path);

// What the user is told about a settings file start-up could not use. The
// file stays as it was until the first save, which first keeps it beside
// itself under "settings.json.unreadable-<UTC time>".
struct UnreadableSettings {
  // Empty until the first save has kept the old file (or found nothing left
  // to keep).
  std::filesystem::path kept = {};
  bool keep_done = false;
  // The user has seen the notice and closed it: not shown again in this run.
  bool dismissed = false;
};

// The written form: two-space indentation, every member in table order,
// absent ones as null, no line break after the closing brace.
std::string format_settings(const Persisted& values);

// Snapshots the settings (one lock at a time) and replaces the file at
// `state.settings_path`, holding `state.settings_save` throughout. The error
// text is the system's message with its number; the previous file stays
// intact when the write fails. A file that start-up could not read is kept
// beside itself first; when that fails, nothing is written.
Status<std::string> save_settings(const AppState& state);

// The replacement save_settings makes, with `values` for the snapshot. The
// caller holds `state.settings_save`.
Status<std::string> write_settings(const AppState& state, const Persisted& values);

// What a save writes: the settings as `state` holds them now, each read
// under its own lock, except those the user has not chosen, which keep what
// settings.json held at start-up: a setting the administrator locked, and
// one still at the administrator's default.
Persisted snapshot_settings(const AppState& state);

}  // namespace corvane
