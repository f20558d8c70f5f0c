/*
 * Builds the tray from items of the application menu and routes its clicks back to that menu's
 * handler. install_tray gives the platform both the tray and the callbacks, so clicks arrive at
 * handle_tray_item by id and tray changes at tray_availability_changed. Whether the window is
 * visible is asked of the platform each time, not stored here.
 */
#include "app/window/tray_menu.hpp"

#include <algorithm>
#include <string>

#include "app/app_context.hpp"
#include "app/surface/page_trust.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

using Kind = platform::MenuItem::Kind;

// The application menu's items the tray offers too, with the same texts.
constexpr std::string_view kPageItems[] = {menu_open_web, menu_open_shell, menu_open_classic};

bool window_visible(const AppContext& ctx) {
  return ctx.platform.window_visible(std::string(main_window_label));
}

void show_window(AppContext& ctx, bool visible) {
  // A window that is gone cannot be shown or hidden; the item does nothing.
  (void)ctx.platform.set_window_visible(std::string(main_window_label), visible);
}

// The result points into `menu`, so it is valid only while that menu lives and its items are
// unchanged; null when no item has the id.
const platform::MenuItem* app_menu_item(const platform::Menu& menu, std::string_view id) {
  auto found = std::find_if(menu.items.begin(), menu.items.end(),
                            [id](const platform::MenuItem& item) { return item.id == id; });
  return found == menu.items.end() ? nullptr : &*found;
}

}  // namespace

platform::Tray build_tray() {
  const platform::Menu app_menu = build_app_menu();
  platform::Tray tray;
  tray.title = std::string(build::product_name);
  // A click on the icon sends the same id as the first menu item, so both take the toggle branch
  // of handle_tray_item.
  tray.activate_id = std::string(tray_toggle_window);
  tray.menu.title = tray.title;
  auto& items = tray.menu.items;
  items.push_back({Kind::Item, std::string(tray_toggle_window), "显示/隐藏"});
  items.push_back({Kind::Separator, "", ""});
  // Each id must be present in build_app_menu(), as the pointer is used without a null test; the
  // item is copied, so app_menu may end with this function.
  for (std::string_view id : kPageItems) items.push_back(*app_menu_item(app_menu, id));
  items.push_back({Kind::Separator, "", ""});
  items.push_back(*app_menu_item(app_menu, menu_quit));
  return tray;
}

void handle_tray_item(AppContext& ctx, const MenuActions& actions, std::string_view id) {
  if (id == tray_toggle_window) {
    show_window(ctx, !window_visible(ctx));
  } else if (std::find(std::begin(kPageItems), std::end(kPageItems), id) != std::end(kPageItems)) {
    handle_menu_item(ctx, actions, id);
    show_window(ctx, true);
  } else if (id == menu_quit) {
    handle_menu_item(ctx, actions, id);
  }
}

void tray_availability_changed(AppContext& ctx, bool available) {
  if (!available && !window_visible(ctx)) show_window(ctx, true);
}

// The handlers keep a reference to ctx, which must outlive the tray, and their own copy of the
// actions.
void install_tray(AppContext& ctx, MenuActions actions) {
  ctx.platform.set_tray(
      std::string(platform::program_tray), build_tray(),
      [&ctx, actions = std::move(actions)](const std::string& id) { handle_tray_item(ctx, actions, id); },
      [&ctx](bool available) { tray_availability_changed(ctx, available); });
}

}  // namespace corvane
