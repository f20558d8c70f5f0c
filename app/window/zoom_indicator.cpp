#include "app/window/zoom_indicator.hpp"

#include <cmath>

#include "app/platform/platform.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

std::optional<std::string> zoom_indicator_text(double level) {
  // Whole percents, as the levels are listed: 0.67 is "67%". A level that
  // rounds to 100 is the page's own size.
  const long percent = std::lround(level * 100);
  if (!std::isfinite(level) || percent == 100) return std::nullopt;
  return std::to_string(percent) + "%";
}

void show_zoom_level(platform::Platform& platform, double level) {
  platform.set_zoom_indicator(std::string(main_window_label), zoom_indicator_text(level));
}

}  // namespace corvane
