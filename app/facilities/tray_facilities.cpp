/*
 * Lets a page create, find, change and remove its own tray icons, all on the main thread. An icon
 * lives in the resource table as a TrayResource, and the page names it by number in the setters
 * and by id in tray.find and tray.remove. Each call first turns the numbers it was given into
 * resources and refuses if one is not found, then changes the settings through
 * `TrayResource::change`, which also redraws the icon. A setter is built from a decoder type and a
 * small function or a settings field, so most are a single registration.
 */
#include "app/facilities/tray_facilities.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/facilities/tray_resource.hpp"

namespace corvane {

namespace {

// A member the page must give, null allowed.
const Json& present(const Args& args, std::string_view name) {
  // A null that was sent arrives as a Json null, while a member left out gives no pointer at all;
  // only the second is refused here.
  const Json* value = args.any(name);
  if (value == nullptr) args.reject(name, "缺少必填参数");
  return *value;
}

// For setters, where null means "take it away": the page has to say so, since leaving the member
// out is more likely a mistake than a wish to clear.
std::optional<std::int64_t> nullable_rid(const Args& args, std::string_view name) {
  if (present(args, name).is_null()) return std::nullopt;
  return args.int64(name);
}

// For tray.create, where a member left out and a null both mean that the icon starts without one.
std::optional<std::int64_t> optional_rid(const Args& args, std::string_view name) {
  const Json* value = args.any(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return args.int64(name);
}

std::optional<std::string> nullable_string(const Args& args, std::string_view name) {
  (void)present(args, name);
  return args.optional_string(name);
}

bool required_bool(const Args& args, std::string_view name) {
  (void)present(args, name);
  return *args.optional_bool(name);
}

// An empty id is refused because tray.create takes an empty string as "no id found yet" when it
// makes one up.
std::string tray_id(const Args& args) {
  std::string id = args.string("id");
  if (id.empty()) args.reject("id", "不能为空");
  return id;
}

template <class T>
std::shared_ptr<T> find_resource(AppContext& ctx, std::optional<std::int64_t> rid) {
  // Also null when the number is zero or negative, is no longer open, or belongs to a resource of
  // another type, such as a menu's number given as an icon.
  return rid ? ctx.facilities.resources.find_named<T>(*rid) : nullptr;
}

// The page's icon with id `id`, and its number.
std::pair<std::uint64_t, std::shared_ptr<TrayResource>> tray_by_id(AppContext& ctx, std::string_view id) {
  // A plain search is enough, as the budget keeps a page's icons few. Ids are unique among open
  // icons because tray.create refuses one in use.
  for (auto& [rid, tray] : ctx.facilities.resources.all<TrayResource>()) {
    if (tray->id() == id) return {rid, tray};
  }
  // Numbers start at 1, so 0 is never a real one; callers test the pointer.
  return {0, nullptr};
}

// The image and the menu a call names, or why not.
Result<std::shared_ptr<const ImageResource>, CallFailure> image_of(AppContext& ctx, std::optional<std::int64_t> rid) {
  // No number is a success that holds a null pointer, meaning "no picture". Callers must therefore
  // test the Result for failure and may still get null from it. `menu_of` works the same way.
  if (!rid) return std::shared_ptr<const ImageResource>();
  auto image = find_resource<ImageResource>(ctx, rid);
  if (!image) return fail("找不到图片：" + std::to_string(*rid));
  return std::shared_ptr<const ImageResource>(image);
}

Result<std::shared_ptr<MenuResource>, CallFailure> menu_of(AppContext& ctx, std::optional<std::int64_t> rid) {
  if (!rid) return std::shared_ptr<MenuResource>();
  auto menu = find_resource<MenuResource>(ctx, rid);
  if (!menu) return fail("找不到菜单：" + std::to_string(*rid));
  return menu;
}

struct CreateArgs {
  std::optional<std::string> id;
  std::optional<std::int64_t> icon;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  std::optional<std::int64_t> menu;
  bool menu_on_left_click;
  static CreateArgs decode(const Args& args) {
    std::optional<std::string> id;
    // Read twice on purpose: an id left out stays unset and is made up later, while one that was
    // given goes through the check for an empty string.
    if (args.optional_string("id")) id = tray_id(args);
    return {std::move(id),
            optional_rid(args, "icon"),
            args.optional_string("title"),
            args.optional_string("tooltip"),
            optional_rid(args, "menu"),
            args.optional_bool("menu_on_left_click").value_or(false)};
  }
};

struct IdArgs {
  std::string id;
  static IdArgs decode(const Args& args) { return {tray_id(args)}; }
};

// A change of one icon: its number and what to set.
template <class Value, auto Read, const char* Name>
struct SetArgs {
  std::int64_t rid;
  Value value;
  // `Read` chooses how the value is decoded and `Name` which member it comes from, so one template
  // serves all the setters.
  static SetArgs decode(const Args& args) { return {args.int64("rid"), Read(args, Name)}; }
};

// Named arrays because a string literal cannot be a template argument, while the address of a
// constant with static storage can.
constexpr char kIcon[] = "icon";
constexpr char kMenu[] = "menu";
constexpr char kTitle[] = "title";
constexpr char kTooltip[] = "tooltip";
constexpr char kVisible[] = "visible";
constexpr char kTemplate[] = "template";
constexpr char kShow[] = "show";
constexpr char kPath[] = "path";

using NullableRid = std::optional<std::int64_t>;
using NullableString = std::optional<std::string>;

// Registers `name`, which finds the icon by number and applies `apply`
// with the decoded value; `apply` may refuse with a failure.
template <class A>
void add_setter(CommandTable& table, std::string name,
                std::function<Status<CallFailure>(AppContext&, TrayResource&, const A&)> apply) {
  // `apply` is captured by copy, since the command runs long after the registering call has
  // returned.
  table.add<A>(std::move(name), Runs::MainThread, [apply](AppContext& ctx, A a) -> CommandOutcome {
    auto tray = find_resource<TrayResource>(ctx, a.rid);
    if (!tray) return fail("找不到托盘图标：" + std::to_string(a.rid));
    // `apply` must make its checks before it changes the icon, as nothing is rolled back after a
    // failure.
    if (auto applied = apply(ctx, *tray, a); !applied) return fail(std::move(applied.error()));
    return Json(nullptr);
  });
}

// A setter that stores the decoded value in one field of the settings.
template <class A, class Field>
void add_field_setter(CommandTable& table, std::string name, Field TraySettings::*field) {
  add_setter<A>(table, std::move(name), [field](AppContext&, TrayResource& tray, const A& a) -> Status<CallFailure> {
    // `change` redraws the icon after the edit, so the new value shows at once. With `visible` set
    // to false the icon leaves the tray, but the resource stays open and its id stays taken.
    tray.change([&](TraySettings& s) { s.*field = a.value; });
    return Unit{};
  });
}

}  // namespace

void register_tray_facilities(CommandTable& table) {
  table.add<CreateArgs>("tray.create", Runs::MainThread, [](AppContext& ctx, CreateArgs a) -> CommandOutcome {
    // The picture, the menu and the id are settled before anything is created, so a refused call
    // leaves neither a tray icon nor a used number.
    auto icon = image_of(ctx, a.icon);
    if (!icon) return fail(std::move(icon.error()));
    auto menu = menu_of(ctx, a.menu);
    if (!menu) return fail(std::move(menu.error()));
    std::string id;
    if (a.id) {
      if (tray_by_id(ctx, *a.id).second) return fail("已有托盘图标使用此 id：" + *a.id);
      id = *a.id;
    } else {
      // Takes the first free name: with "tray-1" and "tray-3" open the new icon becomes "tray-2".
      // The test for an empty id only gets the loop started. Ids chosen by the page are skipped
      // too, and the id of a removed icon can come back.
      for (int n = 1; id.empty() || tray_by_id(ctx, id).second; ++n) id = "tray-" + std::to_string(n);
    }
    // Checked before the icon reaches the desktop, with its picture; the
    // table then counts the icon itself.
    if (auto fits = ctx.facilities.resources.allows_change({}, TrayResource::cost_with(*icon)); !fits) {
      return fail(std::move(fits.error()));
    }
    auto tray = std::make_shared<TrayResource>(ctx.platform, ctx.facilities.events, id);
    // Added before `change` is called, because that is what puts the icon on the desktop; an icon
    // the table refuses is never shown. `change` also needs the shared pointer made above, as its
    // menu watch holds the icon weakly.
    const auto rid = ctx.facilities.resources.add(tray);
    if (!rid) return fail(rid.error());
    // All settings go in with one edit, so the icon is drawn once and complete, not piece by
    // piece.
    tray->change([&](TraySettings& s) {
      s.icon = std::move(*icon);
      s.title = std::move(a.title);
      s.tooltip = std::move(a.tooltip);
      s.menu = std::move(*menu);
      s.menu_on_left_click = a.menu_on_left_click;
    });
    // The new icon registers with the tray host in a moment; the program's
    // own icon says whether a host is there to show it.
    const bool available = ctx.platform.tray_available(std::string(platform::program_tray));
    return Json{{"rid", *rid}, {"id", id}, {"available", available}};
  });

  table.add<IdArgs>("tray.find", Runs::MainThread, [](AppContext& ctx, IdArgs a) -> CommandOutcome {
    const auto [rid, tray] = tray_by_id(ctx, a.id);
    // Finding nothing is an ordinary answer here, null; tray.remove treats the same case as a
    // failure.
    if (!tray) return Json(nullptr);
    return Json{{"rid", rid}};
  });

  table.add<IdArgs>("tray.remove", Runs::MainThread, [](AppContext& ctx, IdArgs a) -> CommandOutcome {
    const auto [rid, tray] = tray_by_id(ctx, a.id);
    if (!tray) return fail("找不到托盘图标：" + a.id);
    // The local `tray` still holds a reference, so the resource is destroyed no earlier than the
    // end of this handler, and its destructor takes the icon out of the tray.
    ctx.facilities.resources.close(rid);
    return Json(nullptr);
  });

  // The argument type is spelt out because it cannot be deduced from a lambda with an `auto`
  // parameter.
  add_setter<SetArgs<NullableRid, nullable_rid, kIcon>>(
      table, "tray.set_icon", [](AppContext& ctx, TrayResource& tray, const auto& a) -> Status<CallFailure> {
        auto icon = image_of(ctx, a.value);
        if (!icon) return fail(std::move(icon.error()));
        // The old picture's cost is taken off first, so swapping one picture for another of the
        // same size fits even when the budget is full. This has to come before `change`, which
        // updates the icon's own cost.
        auto fits = ctx.facilities.resources.allows_change(tray.cost(), TrayResource::cost_with(*icon));
        if (!fits) return fail(std::move(fits.error()));
        tray.change([&](TraySettings& s) { s.icon = std::move(*icon); });
        return Unit{};
      });
  add_setter<SetArgs<NullableRid, nullable_rid, kMenu>>(
      table, "tray.set_menu", [](AppContext& ctx, TrayResource& tray, const auto& a) -> Status<CallFailure> {
        auto menu = menu_of(ctx, a.value);
        if (!menu) return fail(std::move(menu.error()));
        // No budget check is needed, as the menu is already open in the table as a resource of its
        // own. `change` moves the watch from the old menu to the new one, so later edits of the
        // new menu redraw the icon.
        tray.change([&](TraySettings& s) { s.menu = std::move(*menu); });
        return Unit{};
      });
  // Null clears the text: the title then falls back to the product's name, and the tooltip to an
  // empty string.
  add_field_setter<SetArgs<NullableString, nullable_string, kTitle>>(table, "tray.set_title", &TraySettings::title);
  add_field_setter<SetArgs<NullableString, nullable_string, kTooltip>>(table, "tray.set_tooltip",
                                                                       &TraySettings::tooltip);
  add_field_setter<SetArgs<bool, required_bool, kVisible>>(table, "tray.set_visible", &TraySettings::visible);
  add_field_setter<SetArgs<bool, required_bool, kShow>>(table, "tray.set_show_menu_on_left_click",
                                                        &TraySettings::menu_on_left_click);
  add_field_setter<SetArgs<bool, required_bool, kTemplate>>(table, "tray.set_icon_as_template",
                                                            &TraySettings::icon_as_template);
  add_field_setter<SetArgs<NullableString, nullable_string, kPath>>(table, "tray.set_temp_dir_path",
                                                                    &TraySettings::temp_dir_path);
}

}  // namespace corvane
