// The zoom label: its text for each level, and that it follows the zoom the
// menu and the shortcuts change, from a kept level at start on.

#include "app/window/zoom_indicator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/state/zoom_store.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;

TEST(ZoomIndicator, ShowsWholePercentsAndHidesAtThePagesOwnSize) {
  const std::pair<double, std::optional<std::string>> cases[] = {
      {1.0, std::nullopt},  {0.9999, std::nullopt}, {1.004, std::nullopt}, {1.25, "125%"},
      {1.1, "110%"},        {0.67, "67%"},          {0.5, "50%"},          {3.0, "300%"},
      {std::nan(""), std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& [level, text] : cases) EXPECT_EQ(zoom_indicator_text(level), text) << level;
}

TEST(ZoomIndicator, FollowsTheMenusZoomItems) {
  HeadlessApp app;
  EXPECT_EQ(app.platform.zoom_indicator(), std::nullopt) << "hidden at 100 %";
  const std::pair<const char*, std::optional<std::string>> steps[] = {
      {"zoom_in", "110%"}, {"zoom_in", "125%"}, {"zoom_out", "110%"}, {"zoom_out", std::nullopt},
      {"zoom_out", "90%"}, {"zoom_reset", std::nullopt},
  };
  for (const auto& [id, shown] : steps) {
    app.platform.choose_menu_item(id);
    EXPECT_EQ(app.platform.zoom_indicator(), shown) << id << " at " << app.platform.zoom_level();
  }
}

TEST(ZoomIndicator, ALevelKeptFromTheLastRunShowsAtStart) {
  HeadlessApp app([](const testing_support::TempDir& dir) { dir.write(std::string(zoom_file_name), format_zoom(1.5)); });
  EXPECT_DOUBLE_EQ(app.platform.zoom_level(), 1.5);
  EXPECT_EQ(app.platform.zoom_indicator(), "150%");
}

}  // namespace
}  // namespace corvane
