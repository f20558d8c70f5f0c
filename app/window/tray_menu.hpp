#pragma once

// The tray icon's menu: showing or hiding the window, the three page items
// of the application menu and quitting. A click on the icon shows or hides
// the window too.

#include <string_view>

#include "app/platform/platform.hpp"
#include "app/window/app_menu.hpp"

namespace corvane {

class AppContext;

inline constexpr std::string_view tray_toggle_window = "toggle_window";

platform::Tray build_tray();

// Runs the action of tray item `id` on the main thread. A page item also
// brings a hidden window back: the user chose it to see that page. Unknown
// ids do nothing.
void handle_tray_item(AppContext& ctx, const MenuActions& actions, std::string_view id);

// The tray went away or came back. Without a tray a hidden window has no way
// back, so it is shown again.
void tray_availability_changed(AppContext& ctx, bool available);

// Builds the tray and hands it to the platform, which shows it whenever a
// tray host is there.
void install_tray(AppContext& ctx, MenuActions actions);

}  // namespace corvane
