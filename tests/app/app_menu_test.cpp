/*
 * Exercises the program menu from its layout to the effect of its items, with the application
 * running on a headless platform. A test chooses an item by its id, as a click would, and then
 * reads what the platform recorded: window actions, navigations, dialogs, clipboard texts or the
 * exit code. Failure cases are set up first, by a bad server address, refused loads or a closed
 * window, and must leave those records empty. The copied diagnostics come from a worker thread, so
 * that test has to wait for them.
 */
#include "app/window/app_menu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/state/app_state.hpp"
#include "app/state/window_state.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Kind = platform::MenuItem::Kind;
using testing_support::HeadlessApp;

// Builds an expected item from its first three members and the shortcuts. The other members keep
// their defaults, so the comparison with the real menu also fails if one of those is set there
// unexpectedly.
platform::MenuItem item(Kind kind, std::string id, std::string text, std::vector<std::string> keys = {}) {
  platform::MenuItem made{kind, std::move(id), std::move(text)};
  made.shortcuts = std::move(keys);
  return made;
}

TEST(AppMenu, OneProductSubmenuWithThePageItemsTheBrowserItemsUpdateCheckAboutAndQuit) {
  HeadlessApp app;
  auto menu = app.platform.menu();
  ASSERT_TRUE(menu.has_value()) << "installed at start-up";
  EXPECT_EQ(menu->title, "Corvane");
  platform::MenuItem zoom = item(Kind::Submenu, "", "缩放");
  zoom.items = {
      item(Kind::Item, "zoom_in", "放大", {"Ctrl+=", "Ctrl++"}),
      item(Kind::Item, "zoom_out", "缩小", {"Ctrl+-"}),
      item(Kind::Item, "zoom_reset", "实际大小", {"Ctrl+0"}),
  };
  const std::vector<platform::MenuItem> expected = {
      item(Kind::Item, "open_web", "打开完整应用"),
      item(Kind::Item, "open_shell", "桌面壳（设置）"),
      item(Kind::Item, "open_classic", "经典对话（应急）"),
      item(Kind::Separator, "", ""),
      item(Kind::Item, "find", "查找", {"Ctrl+F"}),
      zoom,
      item(Kind::Item, "print", "打印", {"Ctrl+P"}),
      item(Kind::Separator, "", ""),
      item(Kind::Item, "check_update", "检查更新"),
      item(Kind::Item, "about", "关于 Corvane"),
      item(Kind::Quit, "quit", "退出"),
  };
  // The sizes must match before the loop, which reads both lists by the same index.
  ASSERT_EQ(menu->items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu->items[i], expected[i]) << i << " " << menu->items[i].text;
  }
}

TEST(AppMenu, FindZoomAndPrintAskTheMainWindowForItsOwnShortcuts) {
  using platform::WindowAction;
  HeadlessApp app;
  const std::pair<const char*, WindowAction> cases[] = {
      {"find", WindowAction::Find},           {"zoom_in", WindowAction::ZoomIn},
      {"zoom_out", WindowAction::ZoomOut},    {"zoom_reset", WindowAction::ZoomReset},
      {"print", WindowAction::Print},
  };
  // The expected list grows in the order of the choices, so the comparison checks the sequence of
  // actions as well as their kinds.
  std::vector<WindowAction> expected;
  for (const auto& [id, action] : cases) {
    app.platform.choose_menu_item(id);
    expected.push_back(action);
  }
  EXPECT_EQ(app.platform.window_actions(), expected);
  // The submenu itself is no item: choosing its (empty) id does nothing.
  app.platform.choose_menu_item("");
  EXPECT_EQ(app.platform.window_actions().size(), expected.size());

  app.platform.close_window("main");
  app.platform.choose_menu_item("find");
  EXPECT_TRUE(app.platform.dialogs().empty()) << "no window: the item does nothing";
}

TEST(AppMenu, AboutShowsNameVersionLicenceAndCopiesTheHubsDiagnostics) {
  HeadlessApp app;
  app.platform.choose_menu_item("about");
  const auto shown = app.platform.about_dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].name, "Corvane");
  EXPECT_EQ(shown[0].version, "1.1.0");
  EXPECT_NE(shown[0].licence.find("不得另行分发"), std::string::npos) << shown[0].licence;
  EXPECT_EQ(shown[0].copy_label, "复制诊断信息");

  app.platform.press_about_copy();
  // The copy arrives from another thread, so the loop polls every 5 ms. After 20 seconds it gives
  // up, and the size check below reports the failure instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.platform.clipboard_texts().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto copied = app.platform.clipboard_texts();
  ASSERT_EQ(copied.size(), 1u) << "gathered on a worker, then copied once";
  const auto reply = app.call("copy_diagnostics");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The processes' figures move between the two copies; everything else is
  // the same text.
  const auto without_processes = [](std::string text) {
    // Cuts one section, from the line break before its heading up to the next line that opens with
    // a bracket: sections A, 进程, B become A, B. The second search starts one character later, or
    // it would find the same heading again. When no section follows, the cut runs to the end of
    // the text.
    const auto from = text.find("\n[进程]");
    if (from == std::string::npos) return text;
    const auto to = text.find("\n[", from + 1);
    return text.erase(from, to == std::string::npos ? std::string::npos : to - from);
  };
  EXPECT_EQ(without_processes(copied[0]), without_processes(reply.value()["text"].get<std::string>()))
      << "the same text as the hub's button";
}

TEST(AppMenu, PageItemsSwitchTheMainWindow) {
  HeadlessApp app;
  app.platform.choose_menu_item("open_web");
  EXPECT_EQ(app.platform.current_url("main"), "https://corvane.example/home");
  app.platform.choose_menu_item("open_classic");
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1&mode=classic");
  app.platform.choose_menu_item("open_shell");
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1");
  // An id that merely begins like a known one, or differs in case, matches nothing, so the
  // navigation count below stays at three.
  app.platform.choose_menu_item("check_update_unknown");
  app.platform.choose_menu_item("OPEN_WEB");
  EXPECT_EQ(app.platform.navigations().size(), 3u);
  EXPECT_FALSE(app.platform.quit_code().has_value());
}

TEST(AppMenu, FailuresAreDroppedSilently) {
  HeadlessApp app;
  const std::string first_page = app.platform.current_url("main");
  app.state().server_url.set("not a url");
  app.platform.choose_menu_item("open_web");
  EXPECT_EQ(app.platform.current_url("main"), first_page);
  EXPECT_TRUE(app.platform.dialogs().empty());

  // First a load is refused while the window is open, then the three page items are chosen with
  // the window gone. Neither may record a navigation or raise a dialog.
  app.platform.refuse_loads("refused");
  app.platform.choose_menu_item("open_shell");
  app.platform.close_window("main");
  for (const char* id : {"open_web", "open_shell", "open_classic"}) app.platform.choose_menu_item(id);
  EXPECT_TRUE(app.platform.navigations().empty());
  EXPECT_TRUE(app.platform.dialogs().empty());
}

TEST(AppMenu, QuitEndsTheLoopAndSavesTheWindowState) {
  HeadlessApp app;
  // The values are set on the platform just before quitting, so finding them in the file shows
  // that the state was read at exit and not at start-up.
  const platform::WindowState state{1000, 700, 10, 20, 5, 6, false, true, true, false};
  app.platform.set_window_state("main", state);
  app.platform.choose_menu_item("quit");
  EXPECT_EQ(app.platform.quit_code(), 0);
  EXPECT_EQ(load_window_state(app.dir.path() / ".window-state.json", "main"), state);
}

}  // namespace
}  // namespace corvane
