#include "app/app_menu.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/window_switching.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

platform::MenuItem item(std::string_view id, std::string text) {
  return {platform::MenuItem::Kind::Item, std::string(id), std::move(text)};
}

}  // namespace

platform::Menu build_app_menu() {
  using Kind = platform::MenuItem::Kind;
  platform::Menu menu;
  menu.title = std::string(build::product_name);
  menu.items = {
      item(menu_open_web, "打开完整应用"),
      item(menu_open_shell, "桌面壳（设置）"),
      item(menu_open_classic, "经典对话（应急）"),
      {Kind::Separator, "", ""},
      // The update check goes here, between the separator and the quit item.
      {Kind::Quit, std::string(menu_quit), "退出"},
  };
  return menu;
}

void handle_menu_item(AppContext& ctx, std::string_view id) {
  // Menu-started switches fail silently: the window just stays as it is.
  if (id == menu_open_web) {
    (void)open_web_app(ctx);
  } else if (id == menu_open_shell) {
    (void)open_local_page(ctx, shell_page);
  } else if (id == menu_open_classic) {
    (void)open_local_page(ctx, classic_page);
  } else if (id == menu_quit) {
    // Ending the loop runs the exit handler, which saves the window state.
    ctx.platform.quit(0);
  }
}

Status<std::string> install_app_menu(AppContext& ctx) {
  return ctx.platform.set_menu(build_app_menu(),
                               [&ctx](const std::string& id) { handle_menu_item(ctx, id); });
}

}  // namespace corvane
