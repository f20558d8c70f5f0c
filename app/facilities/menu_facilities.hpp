#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// The page's menus (menu.*): made, read and changed by the page, popped up
// over the window, and shown in the menu bar after the program's menu.
void register_menu_facilities(CommandTable& table);

}  // namespace corvane
