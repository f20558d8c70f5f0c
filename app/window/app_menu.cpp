/*
 * Describes the application menu in constant tables that serve both to build it and to run it.
 * build_app_menu copies the tables into the platform's own item types, and install_app_menu hands
 * these over with a callback. When an item is chosen, the callback gets its id, finds the row with
 * that id and calls the row's function. A new item therefore needs a row with a unique id and a
 * function, and no separate dispatch code.
 */
#include "app/window/app_menu.hpp"

#include <span>
#include <string>

#include "app/app_context.hpp"
#include "app/surface/page_trust.hpp"
#include "app/window/about_box.hpp"
#include "app/window/window_switching.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

using Kind = platform::MenuItem::Kind;
using platform::WindowAction;

// One entry per menu line, in menu order. Menu-started switches fail
// silently: the window just stays as it is.
struct MenuEntry {
  Kind kind;
  std::string_view id;
  std::string_view text;
  // Null for separators and submenus, which find_entry never returns. A plain function pointer
  // keeps the tables constexpr, so an action captures nothing and gets its state through the two
  // parameters.
  void (*run)(AppContext& ctx, const MenuActions& actions);
  std::span<const std::string_view> shortcuts = {};
  std::span<const MenuEntry> items = {};  // a Submenu's
};

// The window's own shortcuts do these; the menu only names them.
template <WindowAction action>
void main_window_action(AppContext& ctx, const MenuActions&) {
  (void)ctx.platform.window_action(std::string(main_window_label), action);
}

// The entries hold spans, which own nothing, so the key lists are named constants that last as
// long as the program.
constexpr std::string_view kFindKeys[] = {"Ctrl+F"};
constexpr std::string_view kZoomInKeys[] = {"Ctrl+=", "Ctrl++"};
constexpr std::string_view kZoomOutKeys[] = {"Ctrl+-"};
constexpr std::string_view kZoomResetKeys[] = {"Ctrl+0"};
constexpr std::string_view kPrintKeys[] = {"Ctrl+P"};

constexpr MenuEntry kZoomEntries[] = {
    {Kind::Item, menu_zoom_in, "放大", main_window_action<WindowAction::ZoomIn>, kZoomInKeys},
    {Kind::Item, menu_zoom_out, "缩小", main_window_action<WindowAction::ZoomOut>, kZoomOutKeys},
    {Kind::Item, menu_zoom_reset, "实际大小", main_window_action<WindowAction::ZoomReset>, kZoomResetKeys},
};

constexpr MenuEntry kEntries[] = {
    {Kind::Item, menu_open_web, "打开完整应用",
     [](AppContext& ctx, const MenuActions&) { (void)open_web_app(ctx); }},
    {Kind::Item, menu_open_shell, "桌面壳（设置）",
     [](AppContext& ctx, const MenuActions&) { (void)open_local_page(ctx, shell_page); }},
    {Kind::Item, menu_open_classic, "经典对话（应急）",
     [](AppContext& ctx, const MenuActions&) { (void)open_local_page(ctx, classic_page); }},
    {Kind::Separator, "", "", nullptr},
    // What a browser window offers for the page it shows.
    {Kind::Item, menu_find, "查找", main_window_action<WindowAction::Find>, kFindKeys},
    {Kind::Submenu, "", "缩放", nullptr, {}, kZoomEntries},
    {Kind::Item, menu_print, "打印", main_window_action<WindowAction::Print>, kPrintKeys},
    {Kind::Separator, "", "", nullptr},
    // Reports only through native dialogs, whatever the window shows.
    {Kind::Item, menu_check_update, "检查更新", [](AppContext&, const MenuActions& actions) {
       // The callback may be unset; the item then does nothing, where calling an empty
       // std::function would throw.
       if (actions.check_update) actions.check_update();
     }},
    {Kind::Item, menu_about, "关于 Corvane", [](AppContext& ctx, const MenuActions&) { show_about_box(ctx); }},
    // Ending the loop runs the exit handler, which saves the window state.
    {Kind::Quit, menu_quit, "退出", [](AppContext& ctx, const MenuActions&) { ctx.platform.quit(0); }},
};

// Calls itself for nested entries and stops where a row has none: the zoom submenu gets three
// items, a plain row an empty list. Each call fills a vector of its own, so the `item` reference
// stays valid while its children are built.
std::vector<platform::MenuItem> menu_items(std::span<const MenuEntry> entries) {
  std::vector<platform::MenuItem> items;
  for (const MenuEntry& entry : entries) {
    platform::MenuItem& item = items.emplace_back();
    item.kind = entry.kind;
    item.id = std::string(entry.id);
    item.text = std::string(entry.text);
    for (std::string_view key : entry.shortcuts) item.shortcuts.emplace_back(key);
    item.items = menu_items(entry.items);
  }
  return items;
}

// Searches depth first and returns the first match, so a repeated id would hide the later row. For
// "zoom_in" the rows before the submenu fail to match, the submenu itself is passed over for its
// null function, and the search of its items returns the row.
const MenuEntry* find_entry(std::span<const MenuEntry> entries, std::string_view id) {
  for (const MenuEntry& entry : entries) {
    // The null test also keeps an empty id from matching a separator or the submenu, whose ids are
    // empty too.
    if (entry.run != nullptr && entry.id == id) return &entry;
    if (const MenuEntry* inner = find_entry(entry.items, id)) return inner;
  }
  return nullptr;
}

}  // namespace

platform::Menu build_app_menu() {
  platform::Menu menu;
  menu.title = std::string(build::product_name);
  menu.items = menu_items(kEntries);
  return menu;
}

void handle_menu_item(AppContext& ctx, const MenuActions& actions, std::string_view id) {
  if (const MenuEntry* entry = find_entry(kEntries, id)) entry->run(ctx, actions);
}

Status<std::string> install_app_menu(AppContext& ctx, MenuActions actions) {
  // The callback owns the actions but only refers to ctx, which must outlive the installed menu.
  return ctx.platform.set_menu(build_app_menu(), [&ctx, actions = std::move(actions)](const std::string& id) {
    handle_menu_item(ctx, actions, id);
  });
}

}  // namespace corvane
