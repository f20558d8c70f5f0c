/*
 * Registers the menu.* commands, with which a page creates, reads, edits, pops up and places its
 * menus in the menu bar. Argument structs check what can be judged without the menu; the handlers
 * then find the MenuResource by rid and do the rest. Edits go through edit_menu(), which works on
 * a copy and stores it only on success, so whoever watches the menu hears of finished changes
 * only. The handlers run on the main thread, which also keeps edits from overlapping.
 */
#include "app/facilities/menu_facilities.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "app/facilities/menu_choice.hpp"
#include "app/facilities/menu_items.hpp"
#include "app/facilities/menu_resource.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

namespace {

// Pop-up spots beyond any screen are a page's mistake, not a place.
constexpr std::int64_t kMaxCoordinate = 100000;

struct CreateArgs {
  std::optional<std::string> title;
  MenuItems items;
  // The title is decoded in a statement of its own before the items, so a bad title is reported
  // first.
  static CreateArgs decode(const Args& args) {
    auto title = decode_menu_text(args, "title");
    return {std::move(title), decode_menu_items(args, "items")};
  }
};

struct RidArgs {
  std::int64_t rid;
  static RidArgs decode(const Args& args) { return {args.int64("rid")}; }
};

struct AppendArgs {
  std::int64_t rid;
  MenuItems items;
  static AppendArgs decode(const Args& args) { return {args.int64("rid"), decode_menu_items(args, "items")}; }
};

struct InsertArgs {
  std::int64_t rid;
  std::int64_t index;
  MenuItems items;
  // The index is only read here. Its range depends on how many items the menu holds when the edit
  // runs, so insert_menu_items() checks it.
  static InsertArgs decode(const Args& args) {
    const auto rid = args.int64("rid");
    const auto index = args.int64("index");
    return {rid, index, decode_menu_items(args, "items")};
  }
};

struct RemoveArgs {
  std::int64_t rid;
  std::string id;
  static RemoveArgs decode(const Args& args) { return {args.int64("rid"), args.string("id")}; }
};

struct SetItemArgs {
  std::int64_t rid;
  std::string id;
  MenuItemChange change;
  static SetItemArgs decode(const Args& args) {
    // The change starts empty and takes only what the page gave; change_menu_item() leaves the
    // other properties as they are.
    SetItemArgs a{args.int64("rid"), args.string("id"), {}};
    a.change.text = decode_menu_text(args, "text");
    a.change.enabled = args.optional_bool("enabled");
    a.change.checked = args.optional_bool("checked");
    return a;
  }
};

// A missing coordinate and an explicit null both mean "not given", while 0 is a real position.
std::optional<std::int64_t> coordinate(const Args& args, std::string_view name) {
  const Json* value = args.any(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  const auto number = args.int64(name);
  if (number < 0 || number > kMaxCoordinate) {
    args.reject(name, "应为 0 到 " + std::to_string(kMaxCoordinate) + " 之间的整数");
  }
  return number;
}

struct PopupArgs {
  std::int64_t rid;
  std::optional<platform::ViewPoint> at;
  static PopupArgs decode(const Args& args) {
    PopupArgs a{args.int64("rid"), std::nullopt};
    const auto x = coordinate(args, "x");
    const auto y = coordinate(args, "y");
    // The missing one of the pair is named in the rejection: x without y rejects "y". These tests
    // ask for presence, so x = 0 counts as given.
    if (x.has_value() != y.has_value()) args.reject(x ? "y" : "x", "x 与 y 须同时给出");
    // The casts to int lose nothing, since coordinate() has kept both values between 0 and
    // kMaxCoordinate.
    if (x) a.at = platform::ViewPoint{static_cast<int>(*x), static_cast<int>(*y)};
    return a;
  }
};

std::shared_ptr<MenuResource> find_menu(AppContext& ctx, std::int64_t rid) {
  return ctx.facilities.resources.find_named<MenuResource>(rid);
}

CommandOutcome no_menu(std::int64_t rid) { return fail("找不到菜单：" + std::to_string(rid)); }

// Applies `edit` to the items of menu `rid`: all of it, or nothing and its
// error text.
template <class Edit>
CommandOutcome edit_menu(AppContext& ctx, std::int64_t rid, Edit edit) {
  auto menu = find_menu(ctx, rid);
  if (!menu) return no_menu(rid);
  // items() returns a copy, so a failed edit is dropped with the menu untouched and no watcher
  // run. The menu's lock is free between this read and set_items(); another thread editing in that
  // gap would have its change overwritten, so edits belong on the main thread.
  Result<MenuItems, std::string> edited = edit(menu->items());
  if (!edited) return fail(edited.error());
  // Besides storing the items, this runs the menu's watchers.
  menu->set_items(std::move(*edited));
  return Json(nullptr);
}

// Registers one command for each call, differing only in name and place. The place is captured by
// value because the handler outlives this call.
void add_menu_bar_place(CommandTable& table, std::string name, PageMenuBar::Place place) {
  table.add<RidArgs>(std::move(name), Runs::MainThread, [place](AppContext& ctx, RidArgs a) -> CommandOutcome {
    auto menu = find_menu(ctx, a.rid);
    if (!menu) return no_menu(a.rid);
    auto shown = ctx.facilities.menu_bar.show(ctx, place, static_cast<std::uint64_t>(a.rid), std::move(menu));
    if (!shown) return fail(shown.error());
    return Json(nullptr);
  });
}

}  // namespace

void register_menu_facilities(CommandTable& table) {
  table.add<CreateArgs>("menu.create", Runs::MainThread, [](AppContext& ctx, CreateArgs a) -> CommandOutcome {
    auto title = a.title.value_or(std::string(kDefaultMenuTitle));
    // The resource table may refuse the new menu; its error text is then passed to the page and no
    // rid is given out.
    const auto rid = ctx.facilities.resources.add(std::make_shared<MenuResource>(std::move(a.items), std::move(title)));
    if (!rid) return fail(rid.error());
    return Json{{"rid", *rid}};
  });
  table.add<RidArgs>("menu.items", Runs::MainThread, [](AppContext& ctx, RidArgs a) -> CommandOutcome {
    auto menu = find_menu(ctx, a.rid);
    if (!menu) return no_menu(a.rid);
    return Json{{"title", menu->title()}, {"items", encode_menu_items(menu->items())}};
  });
  table.add<AppendArgs>("menu.append", Runs::MainThread, [](AppContext& ctx, AppendArgs a) -> CommandOutcome {
    return edit_menu(ctx, a.rid, [&](MenuItems items) {
      // Appending is inserting at the end, index 3 for three items. The count is taken in its own
      // statement because arguments are evaluated in no fixed order, and the list might already
      // have been moved from.
      const auto end = static_cast<std::int64_t>(items.size());
      return insert_menu_items(std::move(items), end, a.items);
    });
  });
  table.add<InsertArgs>("menu.insert", Runs::MainThread, [](AppContext& ctx, InsertArgs a) -> CommandOutcome {
    return edit_menu(ctx, a.rid, [&](MenuItems items) { return insert_menu_items(std::move(items), a.index, a.items); });
  });
  table.add<RemoveArgs>("menu.remove", Runs::MainThread, [](AppContext& ctx, RemoveArgs a) -> CommandOutcome {
    return edit_menu(ctx, a.rid, [&](MenuItems items) { return remove_menu_item(std::move(items), a.id); });
  });
  table.add<SetItemArgs>("menu.set_item", Runs::MainThread, [](AppContext& ctx, SetItemArgs a) -> CommandOutcome {
    // Fails when the id is not in the menu, or when checked is given for an item that is not a
    // check item.
    return edit_menu(ctx, a.rid, [&](MenuItems items) { return change_menu_item(std::move(items), a.id, a.change); });
  });

  // Answered once the menu shows; the choice, if any, arrives as an event.
  table.add<PopupArgs>("menu.popup", Runs::MainThread, [](AppContext& ctx, PopupArgs a) -> CommandOutcome {
    auto menu = find_menu(ctx, a.rid);
    if (!menu) return no_menu(a.rid);
    const auto rid = static_cast<std::uint64_t>(a.rid);
    // The choice may come after the page has closed the menu. A weak pointer keeps the callback
    // from holding the menu alive, and a choice from a menu that is gone is dropped.
    std::weak_ptr<MenuResource> chosen_from = menu;
    auto shown = ctx.platform.popup_menu(std::string(main_window_label), {menu->title(), menu->items()}, a.at,
                                         [&ctx, rid, chosen_from](const std::string& id) {
                                           if (auto menu = chosen_from.lock()) report_menu_choice(ctx, rid, *menu, id);
                                         });
    if (!shown) return fail(shown.error());
    return Json(nullptr);
  });

  // On Linux the application menu and the window menu are the same menu
  // bar: either sets the page's main submenu.
  add_menu_bar_place(table, "menu.set_as_app_menu", PageMenuBar::Place::Main);
  add_menu_bar_place(table, "menu.set_as_window_menu", PageMenuBar::Place::Main);
  add_menu_bar_place(table, "menu.set_as_windows_menu", PageMenuBar::Place::Windows);
  add_menu_bar_place(table, "menu.set_as_help_menu", PageMenuBar::Place::Help);
}

}  // namespace corvane
