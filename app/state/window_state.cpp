/*
 * Turns the window-state file's text into a map from label to state and back. Loading parses the
 * whole file and picks one label; saving parses it, replaces one entry and writes everything
 * again. Both go through the same validation, so an entry that fails it is not carried over into
 * the next save. Nothing is kept in memory between calls.
 */
#include "app/state/window_state.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/state/file_io.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// Sets out only on success. A number written as 800.0 is refused although it is whole, because the
// parser stores it as floating point.
template <class Int>
bool read_integer(const Json& entry, const char* name, Int& out) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_number_integer()) return false;
  // The parser stores non-negative integers as unsigned and negative ones as signed, so each kind
  // is checked in its own 64-bit type. Read as int64 first, 18446744073709551615 would become -1
  // and pass the range check.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(value);
    return true;
  }
  auto value = it->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return false;
  }
  out = static_cast<Int>(value);
  return true;
}

bool read_bool(const Json& entry, const char* name, bool& out) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<platform::WindowState> parse_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  platform::WindowState s;
  // The chain stops at the first bad member, and the half-filled state is then dropped, so a
  // caller never gets a mix of stored and default values.
  bool ok = read_integer(entry, "width", s.width) && read_integer(entry, "height", s.height) &&
            read_integer(entry, "x", s.x) && read_integer(entry, "y", s.y) &&
            read_integer(entry, "prev_x", s.prev_x) && read_integer(entry, "prev_y", s.prev_y) &&
            read_bool(entry, "maximized", s.maximized) && read_bool(entry, "visible", s.visible) &&
            read_bool(entry, "decorated", s.decorated) &&
            read_bool(entry, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace

std::map<std::string, platform::WindowState> parse_window_states(std::string_view text) {
  std::map<std::string, platform::WindowState> states;
  const auto root = read_json<Json>(text);
  if (!root.ok() || !root->is_object()) return states;
  for (const auto& [label, entry] : root->items()) {
    if (auto state = parse_entry(entry)) states[label] = *state;
  }
  return states;
}

std::string format_window_states(const std::map<std::string, platform::WindowState>& states) {
  Json root = Json::object();
  for (const auto& [label, s] : states) {
    root[label] = Json{{"width", s.width},         {"height", s.height},
                       {"x", s.x},                 {"y", s.y},
                       {"prev_x", s.prev_x},       {"prev_y", s.prev_y},
                       {"maximized", s.maximized}, {"visible", s.visible},
                       {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  // With the replace handler, invalid UTF-8 in a label is written as U+FFFD; the default handler
  // would throw.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<platform::WindowState> load_window_state(const std::filesystem::path& path,
                                                       const std::string& label) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto states = parse_window_states(*text);
  auto it = states.find(label);
  if (it == states.end()) return std::nullopt;
  return it->second;
}

Status<std::string> save_window_state(const std::filesystem::path& path, const std::string& label,
                                      const platform::WindowState& state) {
  std::map<std::string, platform::WindowState> states;
  // A missing or unusable file leaves the map empty, so the save still goes ahead and writes just
  // this label.
  if (auto text = read_whole_file(path)) states = parse_window_states(*text);
  states[label] = state;
  if (auto made = create_parent_directories(path); !made.ok()) return made;
  return write_file_atomically(path, format_window_states(states));
}

Status<std::string> save_shown_window_state(const platform::Platform& platform,
                                            const std::filesystem::path& config_dir, const std::string& label) {
  auto state = platform.window_state(label);
  if (!state) return fail("找不到窗口：" + label);
  // Returning before the file is touched keeps the entry saved earlier; the caller sees a failed
  // status, just as for a write error.
  if (!state->visible) return fail(std::string("窗口已隐藏：它的状态已在隐藏时保存"));
  return save_window_state(config_dir / window_state_file_name, label, *state);
}

}  // namespace corvane
