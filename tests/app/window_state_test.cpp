#include "app/state/window_state.hpp"

#include <gtest/gtest.h>

#include "app/state/file_io.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using platform::WindowState;
using testing_support::TempDir;

TEST(WindowStateFile, WritesTheFixedLayout) {
  std::map<std::string, WindowState> states;
  states["main"] = {1180, 800, -20, 40, 3, 4, true, true, false, false};
  EXPECT_EQ(format_window_states(states),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1180,\n"
            "    \"height\": 800,\n"
            "    \"x\": -20,\n"
            "    \"y\": 40,\n"
            "    \"prev_x\": 3,\n"
            "    \"prev_y\": 4,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse_window_states(format_window_states(states)), states);
}

TEST(WindowStateFile, InvalidEntriesAreLeftOut) {
  const std::string good = R"({"width": 800, "height": 600, "x": 0, "y": 0, "prev_x": 0,
      "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
  auto with = [&](const std::string& member, const std::string& value) {
    auto entry = nlohmann::ordered_json::parse(good);
    if (value.empty()) {
      entry.erase(member);
    } else {
      entry[member] = nlohmann::ordered_json::parse(value);
    }
    return "{\"main\": " + entry.dump() + "}";
  };
  EXPECT_EQ(parse_window_states("{\"main\": " + good + "}").size(), 1u);
  const std::string invalid[] = {
      "", "not json", "[]", "null", "{\"main\": " + good + "} trailing", "{\"main\": 5}",
      with("width", ""), with("fullscreen", ""),
      with("width", "-1"), with("width", "4294967296"), with("height", "1.5"),
      with("x", "2147483648"), with("y", "-2147483649"), with("prev_x", "\"3\""),
      with("maximized", "1"), with("visible", "null"),
  };
  for (const auto& text : invalid) EXPECT_TRUE(parse_window_states(text).empty()) << text;
  // Limits themselves are fine.
  auto edge = parse_window_states(with("width", "4294967295"));
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge["main"].width, 4294967295u);
  EXPECT_EQ(parse_window_states(with("x", "-2147483648"))["main"].x, INT32_MIN);
}

TEST(WindowStateFile, SavingKeepsOtherWindowsAndCreatesTheDirectory) {
  TempDir dir;
  const auto path = dir.path() / "nested" / "config" / ".window-state.json";
  const WindowState other{640, 480, 1, 2, 3, 4, false, false, true, true};
  const WindowState main_state{1300, 900, 5, 6, 7, 8, false, true, true, false};
  ASSERT_TRUE(save_window_state(path, "other", other).ok());
  ASSERT_TRUE(save_window_state(path, "main", main_state).ok());
  EXPECT_EQ(load_window_state(path, "main"), main_state);
  EXPECT_EQ(load_window_state(path, "other"), other);
  EXPECT_EQ(load_window_state(path, "missing"), std::nullopt);

  // A damaged file is replaced, not merged.
  ASSERT_TRUE(write_file_atomically(path, "{broken").ok());
  ASSERT_TRUE(save_window_state(path, "main", main_state).ok());
  EXPECT_EQ(load_window_state(path, "main"), main_state);
  EXPECT_EQ(load_window_state(path, "other"), std::nullopt);
}

}  // namespace
}  // namespace corvane
