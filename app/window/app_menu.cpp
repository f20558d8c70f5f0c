#include "app/window/app_menu.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/window/window_switching.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

using Kind = platform::MenuItem::Kind;

// One entry per menu line, in menu order. Menu-started switches fail
// silently: the window just stays as it is.
struct MenuEntry {
  Kind kind;
  std::string_view id;
  std::string_view text;
  void (*run)(AppContext& ctx, const MenuActions& actions);
};

constexpr MenuEntry kEntries[] = {
    {Kind::Item, menu_open_web, "打开完整应用",
     [](AppContext& ctx, const MenuActions&) { (void)open_web_app(ctx); }},
    {Kind::Item, menu_open_shell, "桌面壳（设置）",
     [](AppContext& ctx, const MenuActions&) { (void)open_local_page(ctx, shell_page); }},
    {Kind::Item, menu_open_classic, "经典对话（应急）",
     [](AppContext& ctx, const MenuActions&) { (void)open_local_page(ctx, classic_page); }},
    {Kind::Separator, "", "", nullptr},
    // Reports only through native dialogs, whatever the window shows.
    {Kind::Item, menu_check_update, "检查更新", [](AppContext&, const MenuActions& actions) {
       if (actions.check_update) actions.check_update();
     }},
    // Ending the loop runs the exit handler, which saves the window state.
    {Kind::Quit, menu_quit, "退出", [](AppContext& ctx, const MenuActions&) { ctx.platform.quit(0); }},
};

}  // namespace

platform::Menu build_app_menu() {
  platform::Menu menu;
  menu.title = std::string(build::product_name);
  for (const MenuEntry& entry : kEntries) {
    menu.items.push_back({entry.kind, std::string(entry.id), std::string(entry.text)});
  }
  return menu;
}

void handle_menu_item(AppContext& ctx, const MenuActions& actions, std::string_view id) {
  for (const MenuEntry& entry : kEntries) {
    if (entry.run != nullptr && entry.id == id) {
      entry.run(ctx, actions);
      return;
    }
  }
}

Status<std::string> install_app_menu(AppContext& ctx, MenuActions actions) {
  return ctx.platform.set_menu(build_app_menu(), [&ctx, actions = std::move(actions)](const std::string& id) {
    handle_menu_item(ctx, actions, id);
  });
}

}  // namespace corvane
