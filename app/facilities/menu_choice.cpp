/*
 * Turns the user's choice in a page menu into a "menu.action" event, flipping a check item first.
 */
#include "app/facilities/menu_choice.hpp"

#include <algorithm>

#include "app/app_context.hpp"
#include "app/facilities/menu_resource.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

void report_menu_choice(AppContext& ctx, std::uint64_t rid, MenuResource& menu, const std::string& id) {
  auto items = menu.items();
  auto item = std::find_if(items.begin(), items.end(), [&](const platform::MenuItem& item) {
    return item.kind != platform::MenuItem::Kind::Separator && item.id == id;
  });
  if (item == items.end()) return;
  Json payload{{"menu", rid}, {"item", id}};
  // Tests whether a state is present, not whether it is true. The flip is stored before the event
  // goes out, so a page reading the menu in answer sees the new state.
  if (item->checked) {
    item->checked = !*item->checked;
    payload["checked"] = *item->checked;
    menu.set_items(std::move(items));
  }
  ctx.facilities.events.emit_to(main_window_label, "menu.action", payload);
}

}  // namespace corvane
