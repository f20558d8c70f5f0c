#pragma once

// The page zoom the user chose with the keyboard, kept across restarts in a
// file of its own ("zoom.json" beside settings.json): it is a view preference
// of this machine, not a setting the hub shows or the settings file owns.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view zoom_file_name = "zoom.json";

// The levels the shortcuts step through, as browsers offer them.
inline constexpr double zoom_levels[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The level after `step`: the next listed level above or below `current`
// (a level between two listed ones steps to its neighbour), clamped to the
// list's ends; Reset gives 1.0.
double next_zoom(double current, platform::ZoomStep step);

// The level stored in the file's text; 1.0 for anything that is not one
// JSON object whose "zoom" is a number within the listed range.
double parse_zoom(std::string_view text);
std::string format_zoom(double level);

// The stored level, 1.0 when the file is missing or invalid.
double load_zoom(const std::filesystem::path& path);
// Rewrites the file atomically, creating its directory first.
Status<std::string> save_zoom(const std::filesystem::path& path, double level);

}  // namespace corvane
