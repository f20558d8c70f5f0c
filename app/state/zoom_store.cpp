/*
 * Steps the page zoom through the ascending level list and keeps it as one number in a small JSON
 * file. Reading falls back to 1.0 instead of failing, while saving reports its error.
 */
#include "app/state/zoom_store.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/state/file_io.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kSmallest = zoom_levels[0];
constexpr double kLargest = zoom_levels[std::size(zoom_levels) - 1];
// Levels that differ by less than this are the same level: the web view
// hands back what it was given, but a file may hold 1.1000000001.
constexpr double kSame = 0.001;

}  // namespace

double next_zoom(double current, platform::ZoomStep step) {
  // NaN would fail every comparison below and end at a limit, 3.0 for a step in, so it resets
  // instead.
  if (step == platform::ZoomStep::Reset || !std::isfinite(current)) return 1.0;
  if (step == platform::ZoomStep::In) {
    for (double level : zoom_levels) {
      if (level > current + kSame) return level;
    }
    return kLargest;
  }
  for (auto it = std::rbegin(zoom_levels); it != std::rend(zoom_levels); ++it) {
    // Without the tolerance, a step out from 1.1000000001 would land on 1.1 and change nothing
    // visible; with it, the result is 1.0.
    if (*it < current - kSame) return *it;
  }
  return kSmallest;
}

double parse_zoom(std::string_view text) {
  auto root = read_json<Json>(text);
  if (!root.ok() || !root->is_object()) return 1.0;
  auto it = root->find("zoom");
  if (it == root->end() || !it->is_number()) return 1.0;
  const double level = it->get<double>();
  // An accepted level is returned as stored, not snapped to the list: 1.3 stays 1.3, and a later
  // step in gives 1.5.
  if (!std::isfinite(level) || level < kSmallest - kSame || level > kLargest + kSame) return 1.0;
  return level;
}

std::string format_zoom(double level) { return Json{{"zoom", level}}.dump(2); }

double load_zoom(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  return text ? parse_zoom(*text) : 1.0;
}

Status<std::string> save_zoom(const std::filesystem::path& path, double level) {
  if (auto made = create_parent_directories(path); !made.ok()) return made;
  return write_file_atomically(path, format_zoom(level));
}

}  // namespace corvane
