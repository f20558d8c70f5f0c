// What pages may do with their window and its web view: the properties as
// the desktop reports them, the actions (closing the way the user does),
// the window's events on the event bus, the web view's facilities with the
// inspector of testing builds only, and the window-state file now.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/window_state.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using Json = nlohmann::ordered_json;
using platform::WindowAction;

// Listens to `event` as a page does, through channel `channel`.
void listen(HeadlessApp& app, const std::string& event, std::uint64_t channel) {
  auto reply = app.call("event.listen", {{"event", event}, {"handler", {{"__corvane_channel__", channel}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
}

// The payloads of the messages that reached `channel`, with their event names.
std::vector<Json> heard(const HeadlessApp& app, std::uint64_t channel) {
  std::vector<Json> messages;
  for (const auto& message : app.platform.channel_messages()) {
    if (message.channel_id != channel) continue;
    auto value = Json::parse(message.json);
    messages.push_back(Json{{"event", value["event"]}, {"payload", value["payload"]}});
  }
  return messages;
}

platform::MonitorInfo monitor(const char* name, std::int32_t x, double scale) {
  platform::MonitorInfo m;
  if (name) m.name = name;
  m.bounds = {{x, 0}, {1920, 1080}};
  m.scale_factor = scale;
  m.work_area = {{x, 32}, {1920, 1048}};
  return m;
}

TEST(WindowProperties, AnswerWhatTheDesktopReports) {
  HeadlessApp app;
  platform::WindowInfo info;
  info.label = "main";
  info.title = "Corvane";
  info.position = platform::Point{-1800, 40};
  info.inner_position = platform::Point{-1800, 40};
  info.size = {1180, 800};
  info.outer_size = {1182, 830};
  info.scale_factor = 2;
  info.theme = platform::Theme::Dark;
  info.maximized = true;
  info.focused = true;
  info.always_on_top = true;
  info.monitor = monitor("DP-2", -1920, 2);
  info.primary_monitor = monitor("eDP-1", 0, 1);
  info.monitors = {*info.primary_monitor, *info.monitor};
  info.cursor_position = platform::Point{12, 34};
  app.platform.set_window_info("main", info);

  const Json dp2 = {{"name", "DP-2"},
                    {"position", {{"x", -1920}, {"y", 0}}},
                    {"size", {{"width", 1920}, {"height", 1080}}},
                    {"scale_factor", 2.0},
                    {"work_area", {{"x", -1920}, {"y", 32}, {"width", 1920}, {"height", 1048}}}};
  const Json edp1 = {{"name", "eDP-1"},
                     {"position", {{"x", 0}, {"y", 0}}},
                     {"size", {{"width", 1920}, {"height", 1080}}},
                     {"scale_factor", 1.0},
                     {"work_area", {{"x", 0}, {"y", 32}, {"width", 1920}, {"height", 1048}}}};
  auto reply = app.call("window.properties");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value(), (Json{{"label", "main"},
                                 {"title", "Corvane"},
                                 {"position", {{"x", -1800}, {"y", 40}}},
                                 {"inner_position", {{"x", -1800}, {"y", 40}}},
                                 {"size", {{"width", 1180}, {"height", 800}}},
                                 {"outer_size", {{"width", 1182}, {"height", 830}}},
                                 {"scale_factor", 2.0},
                                 {"theme", "dark"},
                                 {"maximized", true},
                                 {"minimized", false},
                                 {"fullscreen", false},
                                 {"focused", true},
                                 {"visible", true},
                                 {"decorated", true},
                                 {"resizable", true},
                                 {"maximizable", true},
                                 {"minimizable", true},
                                 {"closable", true},
                                 {"always_on_top", true},
                                 {"monitor", dp2},
                                 {"primary_monitor", edp1},
                                 {"monitors", {edp1, dp2}},
                                 {"cursor_position", {{"x", 12}, {"y", 34}}}}));

  // What a Wayland desktop keeps to itself is null, not a made-up zero.
  info.position.reset();
  info.inner_position.reset();
  info.cursor_position.reset();
  info.primary_monitor.reset();
  info.monitor = monitor(nullptr, 0, 1);
  app.platform.set_window_info("main", info);
  auto wayland = app.call("window.properties").value();
  for (const char* unknown : {"position", "inner_position", "cursor_position", "primary_monitor"}) {
    EXPECT_TRUE(wayland[unknown].is_null()) << unknown << ": " << wayland[unknown];
  }
  EXPECT_TRUE(wayland["monitor"]["name"].is_null()) << wayland["monitor"];

  // A hidden window says so.
  ASSERT_TRUE(app.platform.set_window_visible("main", false).ok());
  EXPECT_EQ(app.call("window.properties").value()["visible"], false);
}

TEST(WindowProperties, WithoutTheWindowEveryWindowFacilityFailsPlainly) {
  HeadlessApp app;
  app.platform.close_window("main");
  for (const char* facility : {"window.properties", "webview.position", "webview.size", "window.minimize",
                               "window.focus", "webview.focus", "window_state.save"}) {
    auto reply = app.call(facility);
    EXPECT_FALSE(reply.ok) << facility;
    EXPECT_NE(reply.error().find("找不到"), std::string::npos) << facility << ": " << reply.error();
  }
  EXPECT_EQ(app.call("webview.list").value(), Json::array());
  EXPECT_TRUE(app.platform.window_actions().empty());
}

TEST(WindowActions, ReachTheWindow) {
  HeadlessApp app;
  auto flags = [&] {
    auto p = app.call("window.properties").value();
    return Json{{"minimized", p["minimized"]}, {"maximized", p["maximized"]}, {"focused", p["focused"]},
                {"visible", p["visible"]}};
  };
  struct Step {
    const char* facility;
    WindowAction action;
    Json flags_after;
  };
  const Step steps[] = {
      {"window.toggle_maximize", WindowAction::ToggleMaximize,
       {{"minimized", false}, {"maximized", true}, {"focused", false}, {"visible", true}}},
      {"window.minimize", WindowAction::Minimize,
       {{"minimized", true}, {"maximized", true}, {"focused", false}, {"visible", true}}},
      {"window.focus", WindowAction::Focus,
       {{"minimized", false}, {"maximized", true}, {"focused", true}, {"visible", true}}},
      {"window.toggle_maximize", WindowAction::ToggleMaximize,
       {{"minimized", false}, {"maximized", false}, {"focused", true}, {"visible", true}}},
      {"webview.focus", WindowAction::FocusWebView,
       {{"minimized", false}, {"maximized", false}, {"focused", true}, {"visible", true}}},
  };
  std::vector<WindowAction> expected;
  for (const auto& step : steps) {
    auto reply = app.call(step.facility);
    ASSERT_TRUE(reply.ok) << step.facility << ": " << reply.json;
    EXPECT_TRUE(reply.value().is_null()) << step.facility;
    expected.push_back(step.action);
    EXPECT_EQ(app.platform.window_actions(), expected) << step.facility;
    EXPECT_EQ(flags(), step.flags_after) << "after " << step.facility;
  }
  // A window hidden in the background comes back with the focus.
  ASSERT_TRUE(app.platform.set_window_visible("main", false).ok());
  ASSERT_TRUE(app.call("window.focus").ok);
  EXPECT_TRUE(app.platform.window_visible("main"));
}

TEST(WindowActions, CloseGoesTheWayOfTheUsersCloseAndTellsThePage) {
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "running in the background" : "quitting on close");
    HeadlessApp app;
    app.platform.set_tray_host(true);  // the way back to a hidden window
    const platform::WindowState shown{1000, 700, 50, 60, 0, 0, false, true, true, false};
    app.platform.set_window_state("main", shown);
    ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", background}}).ok);
    listen(app, "window.close_requested", 3);

    auto reply = app.call("window.close");
    ASSERT_TRUE(reply.ok) << reply.json;
    app.platform.drain();
    EXPECT_EQ(heard(app, 3), (std::vector<Json>{{{"event", "window.close_requested"}, {"payload", Json::object()}}}));
    EXPECT_EQ(app.platform.quit_code().has_value(), !background);
    if (background) {
      EXPECT_FALSE(app.platform.window_visible("main"));
    }
    // Saved either way: as it hid, or as the program ended.
    EXPECT_EQ(load_window_state(app.dir.path() / window_state_file_name, "main"), shown);
  }
  // The user's own close tells the page just the same.
  HeadlessApp app;
  ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", true}}).ok);
  listen(app, "window.close_requested", 4);
  app.platform.close_by_user();
  EXPECT_EQ(heard(app, 4).size(), 1u);
}

TEST(WindowEvents, ReachTheListenersOfTheirName) {
  using Kind = platform::WindowEvent::Kind;
  auto event = [](Kind kind, auto&& set) {
    platform::WindowEvent e;
    e.kind = kind;
    e.label = "main";
    set(e);
    return e;
  };
  auto nothing = [](platform::WindowEvent&) {};
  struct Case {
    platform::WindowEvent event;
    const char* name;
    Json payload;
  };
  const Case cases[] = {
      {event(Kind::Focus, nothing), "window.focus", Json::object()},
      {event(Kind::Blur, nothing), "window.blur", Json::object()},
      {event(Kind::Resized, [](auto& e) { e.size = {900, 640}; }), "window.resized", {{"width", 900}, {"height", 640}}},
      {event(Kind::Moved, [](auto& e) { e.position = {-20, 300}; }), "window.moved", {{"x", -20}, {"y", 300}}},
      {event(Kind::ThemeChanged, [](auto& e) { e.theme = platform::Theme::Dark; }),
       "window.theme_changed", {{"theme", "dark"}}},
      {event(Kind::ThemeChanged, [](auto& e) { e.theme = platform::Theme::Light; }),
       "window.theme_changed", {{"theme", "light"}}},
      {event(Kind::ScaleChanged, [](auto& e) {
         e.size = {590, 400};
         e.scale_factor = 2;
       }),
       "window.scale_changed", {{"scale_factor", 2.0}, {"size", {{"width", 590}, {"height", 400}}}}},
  };
  HeadlessApp app;
  std::uint64_t channel = 10;
  for (const auto& c : cases) listen(app, c.name, ++channel);
  listen(app, "window.resized", 99);  // a second listener of one event

  std::vector<Json> all;
  for (const auto& c : cases) {
    app.platform.report_window_event(c.event);
    all.push_back(Json{{"event", c.name}, {"payload", c.payload}});
  }
  channel = 10;
  for (const auto& c : cases) {
    std::vector<Json> mine;
    for (const auto& message : all) {
      if (message["event"] == c.name) mine.push_back(message);
    }
    EXPECT_EQ(heard(app, ++channel), mine) << c.name;
  }
  EXPECT_EQ(heard(app, 99), (std::vector<Json>{all[2]}));

  // The listeners go with the document; later events reach nobody.
  const auto before = app.platform.channel_messages().size();
  app.context().facilities.document_replaced("main");
  app.platform.report_window_event(cases[2].event);
  EXPECT_EQ(app.platform.channel_messages().size(), before);
}

TEST(WebViews, ListPositionAndSize) {
  HeadlessApp app;
  EXPECT_EQ(app.call("webview.list").value(), (Json::array({{{"label", "main"}, {"window", "main"}}})));
  auto info = *app.platform.window_info("main");
  info.web_view = {{0, 36}, {1180, 764}};
  app.platform.set_window_info("main", info);
  EXPECT_EQ(app.call("webview.position").value(), (Json{{"x", 0}, {"y", 36}}));
  EXPECT_EQ(app.call("webview.size").value(), (Json{{"width", 1180}, {"height", 764}}));
}

TEST(WebViews, TheInspectorOpensOnlyInTestingBuilds) {
  struct Case {
    bool developer_tools;
    bool ok;
    const char* error;
  };
  const Case cases[] = {{false, false, "开发者工具仅在测试版本中可用"}, {true, true, ""}};
  for (const auto& c : cases) {
    HeadlessApp app;
    app.context().developer_tools = c.developer_tools;
    auto reply = app.call("webview.toggle_devtools");
    EXPECT_EQ(reply.ok, c.ok) << reply.json;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(app.platform.window_actions(),
              c.ok ? std::vector<WindowAction>{WindowAction::ToggleInspector} : std::vector<WindowAction>{});
  }
}

TEST(WindowStateFacilities, SaveAndRestoreNow) {
  HeadlessApp app;
  const auto file = app.dir.path() / window_state_file_name;
  EXPECT_EQ(app.call("window_state.filename").value(), ".window-state.json");

  auto none = app.call("window_state.restore");
  EXPECT_EQ(none.error(), "没有保存的窗口状态");
  EXPECT_TRUE(app.platform.applied_window_states().empty());

  const platform::WindowState first{1000, 700, 50, 60, 0, 0, false, true, true, false};
  app.platform.set_window_state("main", first);
  ASSERT_TRUE(app.call("window_state.save").ok);
  EXPECT_EQ(load_window_state(file, "main"), first);

  // The user changes the window; restoring gives it the saved state back.
  app.platform.set_window_state("main", platform::WindowState{640, 480, 0, 0, 0, 0, true, true, true, false});
  ASSERT_TRUE(app.call("window_state.restore").ok);
  EXPECT_EQ(app.platform.applied_window_states(), std::vector<platform::WindowState>{first});
  EXPECT_EQ(app.platform.window_state("main"), first);

  // Hidden, the window is not saved over what it saved as it hid.
  app.platform.set_window_state("main", platform::WindowState{800, 600, 1, 2, 0, 0, false, true, true, false});
  ASSERT_TRUE(app.platform.set_window_visible("main", false).ok());
  auto hidden = app.call("window_state.save");
  EXPECT_FALSE(hidden.ok);
  EXPECT_EQ(hidden.error(), "窗口已隐藏：它的状态已在隐藏时保存");
  EXPECT_EQ(load_window_state(file, "main"), first);
}

}  // namespace
}  // namespace corvane
