#include "app/window/tray_menu.hpp"

#include <gtest/gtest.h>

#include "app/state/window_state.hpp"
#include "app/facilities/unread_badge.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Kind = platform::MenuItem::Kind;
using testing_support::HeadlessApp;

const std::string kProgramTray(platform::program_tray);

TEST(Tray, ShowHideThePageItemsAndQuit) {
  HeadlessApp app;
  auto tray = app.platform.tray();
  ASSERT_TRUE(tray.has_value()) << "handed to the platform at start-up";
  EXPECT_EQ(tray->title, "Corvane");
  EXPECT_EQ(tray->activate_id, "toggle_window");
  const std::vector<platform::MenuItem> expected = {
      {Kind::Item, "toggle_window", "显示/隐藏"},
      {Kind::Separator, "", ""},
      {Kind::Item, "open_web", "打开完整应用"},
      {Kind::Item, "open_shell", "桌面壳（设置）"},
      {Kind::Item, "open_classic", "经典对话（应急）"},
      {Kind::Separator, "", ""},
      {Kind::Quit, "quit", "退出"},
  };
  ASSERT_EQ(tray->menu.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tray->menu.items[i].kind, expected[i].kind) << i;
    EXPECT_EQ(tray->menu.items[i].id, expected[i].id) << i;
    EXPECT_EQ(tray->menu.items[i].text, expected[i].text) << i;
  }
}

TEST(Tray, ToggleHidesAndShowsAndAPageItemBringsTheWindowBack) {
  HeadlessApp app;
  app.platform.set_tray_host(true);
  EXPECT_TRUE(app.platform.tray_available(kProgramTray));
  ASSERT_TRUE(app.platform.window_visible("main"));
  app.platform.choose_tray_item("toggle_window");
  EXPECT_FALSE(app.platform.window_visible("main"));
  app.platform.choose_tray_item("toggle_window");
  EXPECT_TRUE(app.platform.window_visible("main"));

  app.platform.choose_tray_item("toggle_window");
  app.platform.choose_tray_item("open_classic");
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1&mode=classic");
  EXPECT_TRUE(app.platform.window_visible("main"));

  // Items of the application menu that the tray does not offer do nothing.
  app.platform.choose_tray_item("check_update");
  app.platform.choose_tray_item("");
  EXPECT_TRUE(app.platform.dialogs().empty());
  EXPECT_TRUE(app.platform.window_visible("main"));
  EXPECT_FALSE(app.platform.quit_code().has_value());
}

TEST(Tray, QuitEndsTheLoopAndSavesTheWindowState) {
  HeadlessApp app;
  app.platform.set_tray_host(true);
  const platform::WindowState state{1000, 700, 10, 20, 5, 6, false, true, true, false};
  app.platform.set_window_state("main", state);
  app.platform.choose_tray_item("quit");
  EXPECT_EQ(app.platform.quit_code(), 0);
  EXPECT_EQ(load_window_state(app.dir.path() / ".window-state.json", "main"), state);
}

TEST(Tray, AWindowHiddenWhenTheTrayGoesAwayIsShownAgain) {
  HeadlessApp app;
  EXPECT_FALSE(app.platform.tray_available(kProgramTray)) << "no tray host";
  app.platform.set_tray_host(true);
  app.platform.choose_tray_item("toggle_window");
  ASSERT_FALSE(app.platform.window_visible("main"));
  app.platform.set_tray_host(false);
  EXPECT_FALSE(app.platform.tray_available(kProgramTray));
  EXPECT_TRUE(app.platform.window_visible("main")) << "no other way back to it";

  // A tray coming back leaves a shown window as it is.
  app.platform.set_tray_host(true);
  EXPECT_TRUE(app.platform.window_visible("main"));
}

TEST(Tray, AWindowThatIsGoneStaysGone) {
  HeadlessApp app;
  app.platform.set_tray_host(true);
  app.platform.close_window("main");
  for (const char* id : {"toggle_window", "open_web", "open_shell", "open_classic"}) {
    app.platform.choose_tray_item(id);
  }
  app.platform.set_tray_host(false);
  EXPECT_FALSE(app.platform.window_visible("main"));
  EXPECT_TRUE(app.platform.navigations().empty());
}

TEST(UnreadBadge, TheTitleCountsUnlessThePageSetsACount) {
  HeadlessApp app;
  auto& p = app.platform;
  p.change_title("Corvane");
  EXPECT_TRUE(p.badges().empty()) << "nothing shown, nothing to take back";
  p.change_title("(3) 收件箱");
  p.change_title("(3) 案件 42");
  EXPECT_EQ(p.badges(), (std::vector<std::uint32_t>{3})) << "told once per change";
  p.change_title("收件箱");
  EXPECT_EQ(p.badges(), (std::vector<std::uint32_t>{3, 0}));
  p.change_title("(12) 收件箱");
  EXPECT_EQ(p.badges().back(), 12u);
}

TEST(UnreadBadge, APageCountWinsUntilCleared) {
  HeadlessApp app;
  UnreadBadge badge(app.platform);
  badge.title_changed("(5) 收件箱");
  badge.set_page_count(2);
  badge.title_changed("(6) 收件箱");
  EXPECT_EQ(badge.count(), 2u);
  badge.set_page_count(0);
  EXPECT_EQ(badge.count(), 0u) << "a page may say it has nothing unread";
  badge.set_page_count(std::nullopt);
  EXPECT_EQ(badge.count(), 6u);
  badge.set_page_count(9);
  badge.page_loaded();
  EXPECT_EQ(badge.count(), 6u) << "the count of a page that is gone";
  EXPECT_EQ(app.platform.badges(), (std::vector<std::uint32_t>{5, 2, 0, 6, 9, 6}));
}

}  // namespace
}  // namespace corvane
