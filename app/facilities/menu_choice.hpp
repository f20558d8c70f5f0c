#pragma once

#include <cstdint>
#include <string>

namespace corvane {

class AppContext;
class MenuResource;

// The user chose item `id` of page menu `rid` (in the menu bar or a
// pop-up): a check item flips its state in the menu, which shows it next
// time, and the window's page hears "menu.action" {menu, item, checked?}.
// An item gone since the menu showed is no longer reported. Main thread.
void report_menu_choice(AppContext& ctx, std::uint64_t rid, MenuResource& menu, const std::string& id);

}  // namespace corvane
