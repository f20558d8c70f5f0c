/*
 * Rebuilds the page's whole set of menus in the menu bar each time one is shown, changes or
 * closes. `show` records a menu with its two watches, `refresh` turns the records into submenus
 * and a choice handler, and `forget` drops a record and its watches. Menus are held weakly, so the
 * bar keeps none alive.
 */
#include "app/facilities/page_menu_bar.hpp"

#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "app/facilities/menu_choice.hpp"
#include "app/facilities/menu_resource.hpp"

namespace corvane {

// The watches capture `this`, so they must come off menus that may outlive the bar.
PageMenuBar::~PageMenuBar() {
  while (!shown_.empty()) forget(shown_.begin()->first);
}

Status<std::string> PageMenuBar::show(AppContext& ctx, Place place, std::uint64_t rid,
                                      std::shared_ptr<MenuResource> menu) {
  // Without this, a menu shown twice at one place would keep its earlier watches, their numbers
  // overwritten.
  forget(place);
  Shown shown{rid, menu};
  shown.change_watch = menu->watch([this, &ctx] { (void)refresh(ctx); });
  shown.close_watch = menu->watch_close([this, &ctx, place, rid] {
    auto it = shown_.find(place);
    if (it == shown_.end() || it->second.rid != rid) return;
    forget(place);
    (void)refresh(ctx);
  });
  shown_[place] = std::move(shown);
  return refresh(ctx);
}

void PageMenuBar::forget(Place place) {
  auto it = shown_.find(place);
  if (it == shown_.end()) return;
  if (auto menu = it->second.menu.lock()) {
    menu->unwatch(it->second.change_watch);
    menu->unwatch(it->second.close_watch);
  }
  shown_.erase(it);
}

Status<std::string> PageMenuBar::refresh(AppContext& ctx) {
  std::vector<platform::Menu> menus;
  // Which menu each submenu is, as shown now: a choice is reported for the
  // menu the user saw, whatever the bar shows by the time it arrives.
  std::vector<std::pair<std::uint64_t, std::weak_ptr<MenuResource>>> targets;
  for (const auto& [place, shown] : shown_) {
    auto menu = shown.menu.lock();
    // Skipped in both lists, so that an index means the same submenu in each.
    if (!menu) continue;
    menus.push_back({menu->title(), menu->items()});
    targets.emplace_back(shown.rid, shown.menu);
  }
  return ctx.platform.set_page_menus(std::move(menus), [&ctx, targets](std::size_t index, const std::string& id) {
    if (index >= targets.size()) return;
    if (auto menu = targets[index].second.lock()) report_menu_choice(ctx, targets[index].first, *menu, id);
  });
}

}  // namespace corvane
