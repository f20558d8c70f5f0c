#pragma once

// ".window-state.json" in the config directory: the saved size, position
// and flags of each window, keyed by window label. Saved when the
// application exits, applied when the window is created.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// Every well-formed entry of the file's text. A text that is not one JSON
// object yields nothing; an entry with a missing or out-of-range member is
// left out, so that window opens with its defaults.
std::map<std::string, platform::WindowState> parse_window_states(std::string_view text);

// The file's text: two-space indentation, members in the file's fixed order.
std::string format_window_states(const std::map<std::string, platform::WindowState>& states);

// The saved state of window `label`, if the file holds a valid one.
std::optional<platform::WindowState> load_window_state(const std::filesystem::path& path,
                                                       const std::string& label);

// Replaces the entry of `label`, keeps the other valid entries and rewrites
// the whole file atomically, creating its directory first.
Status<std::string> save_window_state(const std::filesystem::path& path, const std::string& label,
                                      const platform::WindowState& state);

// Saves window `label` as the platform shows it now into the file in
// `config_dir`. A hidden window is left as it was saved when it hid: hidden,
// it may no longer know where it was. Main thread only.
Status<std::string> save_shown_window_state(const platform::Platform& platform,
                                            const std::filesystem::path& config_dir, const std::string& label);

}  // namespace corvane
