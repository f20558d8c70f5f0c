#pragma once

// The items of a page's menu as pages write and read them, and the edits
// the menu facilities make to them. An item is {id, text, enabled?,
// checked?} (checked present: a check item) or {separator: true}; ids are
// unique within a menu. An edit either applies whole or fails with a text
// and leaves the items as they were.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/surface/command_table.hpp"

namespace corvane {

inline constexpr std::size_t kMenuItemLimit = 200;  // items in one menu, separators included
inline constexpr std::size_t kMenuTextLimit = 200;  // characters of a text or a title
inline constexpr std::size_t kMenuIdLimit = 128;    // characters of an id
inline constexpr std::string_view kDefaultMenuTitle = "菜单";

using MenuItems = std::vector<platform::MenuItem>;

// Argument `name`: an array of at most kMenuItemLimit items, ids unique
// among them. Rejects the call otherwise.
MenuItems decode_menu_items(const Args& args, std::string_view name);
// Optional argument `name`: a text of 1 to kMenuTextLimit characters.
std::optional<std::string> decode_menu_text(const Args& args, std::string_view name);
Json encode_menu_items(const MenuItems& items);

// `added` put before position `index` (0 to the count of items).
Result<MenuItems, std::string> insert_menu_items(MenuItems items, std::int64_t index, const MenuItems& added);
Result<MenuItems, std::string> remove_menu_item(MenuItems items, const std::string& id);

struct MenuItemChange {
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<bool> checked;  // only for a check item
};
Result<MenuItems, std::string> change_menu_item(MenuItems items, const std::string& id,
                                                const MenuItemChange& change);

}  // namespace corvane
