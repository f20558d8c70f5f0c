#include "app/window/app_menu.hpp"

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/state/window_state.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using Kind = platform::MenuItem::Kind;
using testing_support::HeadlessApp;

TEST(AppMenu, OneProductSubmenuWithThePageItemsASeparatorUpdateCheckAndQuit) {
  HeadlessApp app;
  auto menu = app.platform.menu();
  ASSERT_TRUE(menu.has_value()) << "installed at start-up";
  EXPECT_EQ(menu->title, "Corvane");
  const std::vector<platform::MenuItem> expected = {
      {Kind::Item, "open_web", "打开完整应用"},
      {Kind::Item, "open_shell", "桌面壳（设置）"},
      {Kind::Item, "open_classic", "经典对话（应急）"},
      {Kind::Separator, "", ""},
      {Kind::Item, "check_update", "检查更新"},
      {Kind::Quit, "quit", "退出"},
  };
  ASSERT_EQ(menu->items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu->items[i].kind, expected[i].kind) << i;
    EXPECT_EQ(menu->items[i].id, expected[i].id) << i;
    EXPECT_EQ(menu->items[i].text, expected[i].text) << i;
  }
}

TEST(AppMenu, PageItemsSwitchTheMainWindow) {
  HeadlessApp app;
  app.platform.choose_menu_item("open_web");
  EXPECT_EQ(app.platform.current_url("main"), "https://corvane.example/home");
  app.platform.choose_menu_item("open_classic");
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1&mode=classic");
  app.platform.choose_menu_item("open_shell");
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1");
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

  app.platform.refuse_loads("refused");
  app.platform.choose_menu_item("open_shell");
  app.platform.close_window("main");
  for (const char* id : {"open_web", "open_shell", "open_classic"}) app.platform.choose_menu_item(id);
  EXPECT_TRUE(app.platform.navigations().empty());
  EXPECT_TRUE(app.platform.dialogs().empty());
}

TEST(AppMenu, QuitEndsTheLoopAndSavesTheWindowState) {
  HeadlessApp app;
  const platform::WindowState state{1000, 700, 10, 20, 5, 6, false, true, true, false};
  app.platform.set_window_state("main", state);
  app.platform.choose_menu_item("quit");
  EXPECT_EQ(app.platform.quit_code(), 0);
  EXPECT_EQ(load_window_state(app.dir.path() / ".window-state.json", "main"), state);
}

}  // namespace
}  // namespace corvane
