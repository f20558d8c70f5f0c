/*
 * Reads menu items from a page's JSON, writes them back as JSON, and makes the edits to a list of
 * them. Decoding rejects the whole call at the first bad item, naming its position. The edit
 * functions take the list by value and return either the changed list or an error text, so a
 * caller's own list stays as it was. Limits and unique ids are checked on decoding and again on
 * inserting, because only then are the old and new items seen together.
 */
#include "app/facilities/menu_items.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"

namespace corvane {

namespace {

using platform::MenuItem;

// Counts characters, not bytes: the text fits if cutting it to max_chars removes nothing. "菜单" is
// 2 characters in 6 bytes; with a limit of 1 the head has 3 bytes, so it does not fit. Empty text
// never fits.
bool fits(std::string_view text, std::size_t max_chars) {
  return !text.empty() && utf8_head_chars(text, max_chars).size() == text.size();
}

std::string nth(std::size_t index) { return "第 " + std::to_string(index + 1) + " 项"; }

MenuItem decode_item(const Args& args, std::string_view name, const Json& value, std::size_t index) {
  if (!value.is_object()) args.reject(name, nth(index) + "应为对象");
  // The presence of the member decides, so separator: false is rejected rather than read as an
  // ordinary item. Other members of a separator are ignored.
  if (auto separator = value.find("separator"); separator != value.end()) {
    if (*separator != true) args.reject(name, nth(index) + "的 separator 只能为 true");
    MenuItem line;
    line.kind = MenuItem::Kind::Separator;
    return line;
  }
  MenuItem item;
  auto id = value.find("id");
  // The order of the tests matters: the string is only taken once the member is known to exist and
  // to be a string.
  if (id == value.end() || !id->is_string() || !fits(id->get_ref<const std::string&>(), kMenuIdLimit)) {
    args.reject(name, nth(index) + "的 id 应为 1 到 " + std::to_string(kMenuIdLimit) + " 个字符的字符串");
  }
  item.id = id->get<std::string>();
  auto text = value.find("text");
  if (text == value.end() || !text->is_string() || !fits(text->get_ref<const std::string&>(), kMenuTextLimit)) {
    args.reject(name, nth(index) + "的 text 应为 1 到 " + std::to_string(kMenuTextLimit) + " 个字符的字符串");
  }
  item.text = text->get<std::string>();
  for (const char* flag : {"enabled", "checked"}) {
    auto member = value.find(flag);
    // Null counts as absent. For checked this matters, because even false makes the item a check
    // item.
    if (member == value.end() || member->is_null()) continue;
    if (!member->is_boolean()) args.reject(name, nth(index) + "的 " + flag + " 应为布尔值");
    if (std::string_view(flag) == "enabled") {
      item.enabled = member->get<bool>();
    } else {
      item.checked = member->get<bool>();
    }
  }
  return item;
}

// The pointer leads into the given list and holds only until that list changes. Null means no such
// item; separators are passed over.
const MenuItem* find_item(const MenuItems& items, const std::string& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem& item) {
    return item.kind != MenuItem::Kind::Separator && item.id == id;
  });
  return it == items.end() ? nullptr : &*it;
}

std::string no_item(const std::string& id) { return "菜单中没有 id 为 " + id + " 的项"; }

}  // namespace

MenuItems decode_menu_items(const Args& args, std::string_view name) {
  const Json* value = args.any(name);
  // The lines below use value without another test, so they rely on reject() not returning.
  if (value == nullptr) args.reject(name, "缺少必填参数");
  if (!value->is_array()) args.reject(name, "应为菜单项数组");
  if (value->size() > kMenuItemLimit) {
    args.reject(name, "一个菜单最多 " + std::to_string(kMenuItemLimit) + " 项");
  }
  MenuItems items;
  std::set<std::string> ids;
  for (std::size_t index = 0; index < value->size(); ++index) {
    MenuItem item = decode_item(args, name, (*value)[index], index);
    // Separators short-circuit past the set, so a menu may hold several of them. For other items a
    // failed insert means the id came earlier in the array.
    if (item.kind != MenuItem::Kind::Separator && !ids.insert(item.id).second) {
      args.reject(name, nth(index) + "的 id 重复：" + item.id);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> decode_menu_text(const Args& args, std::string_view name) {
  auto text = args.optional_string(name);
  if (text && !fits(*text, kMenuTextLimit)) {
    args.reject(name, "应为 1 到 " + std::to_string(kMenuTextLimit) + " 个字符");
  }
  return text;
}

Json encode_menu_items(const MenuItems& items) {
  Json list = Json::array();
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      list.push_back(Json{{"separator", true}});
      continue;
    }
    Json entry{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
    // Written only for check items, so decoding this output again gives the same kind of item.
    if (item.checked) entry["checked"] = *item.checked;
    list.push_back(std::move(entry));
  }
  return list;
}

Result<MenuItems, std::string> insert_menu_items(MenuItems items, std::int64_t index, const MenuItems& added) {
  // An index equal to the count is allowed and appends: three items accept 0 to 3. The sign is
  // tested before the cast to unsigned.
  if (index < 0 || static_cast<std::uint64_t>(index) > items.size()) {
    return fail("位置 " + std::to_string(index) + " 超出菜单范围（0 到 " + std::to_string(items.size()) + "）");
  }
  if (items.size() + added.size() > kMenuItemLimit) {
    return fail("一个菜单最多 " + std::to_string(kMenuItemLimit) + " 项，已有 " + std::to_string(items.size()) +
                " 项");
  }
  // Compares the new items with the old ones only. That the new ones differ among themselves is a
  // precondition, which decode_menu_items() ensures.
  for (const MenuItem& item : added) {
    if (item.kind != MenuItem::Kind::Separator && find_item(items, item.id)) {
      return fail("菜单中已有 id 为 " + item.id + " 的项");
    }
  }
  items.insert(items.begin() + index, added.begin(), added.end());
  return items;
}

Result<MenuItems, std::string> remove_menu_item(MenuItems items, const std::string& id) {
  const MenuItem* item = find_item(items, id);
  if (!item) return fail(no_item(id));
  // Subtracting the start of the list turns the pointer into an index: the third item gives 2.
  items.erase(items.begin() + (item - items.data()));
  return items;
}

Result<MenuItems, std::string> change_menu_item(MenuItems items, const std::string& id,
                                                const MenuItemChange& change) {
  const MenuItem* found = find_item(items, id);
  if (!found) return fail(no_item(id));
  // find_item() returns a pointer to const, so the item is reached again by index to be written.
  MenuItem& item = items[static_cast<std::size_t>(found - items.data())];
  // Checked before anything is written. A change can switch a check item but cannot make a plain
  // item into one.
  if (change.checked && !item.checked) return fail("菜单项 " + id + " 不是勾选项，不能设置 checked");
  if (change.text) item.text = *change.text;
  if (change.enabled) item.enabled = *change.enabled;
  if (change.checked) item.checked = *change.checked;
  return items;
}

}  // namespace corvane
