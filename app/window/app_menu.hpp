#pragma once

// The application menu: one submenu named after the product that switches
// the main window between the web application, the shell and the classic
// chat; finds in, zooms and prints the page as a browser window does; checks
// for an update, tells about the program, and quits.

#include <functional>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;

// Item ids; the handler compares them exactly.
inline constexpr std::string_view menu_open_web = "open_web";
inline constexpr std::string_view menu_open_shell = "open_shell";
inline constexpr std::string_view menu_open_classic = "open_classic";
inline constexpr std::string_view menu_find = "find";
inline constexpr std::string_view menu_zoom_in = "zoom_in";
inline constexpr std::string_view menu_zoom_out = "zoom_out";
inline constexpr std::string_view menu_zoom_reset = "zoom_reset";
inline constexpr std::string_view menu_print = "print";
inline constexpr std::string_view menu_check_update = "check_update";
inline constexpr std::string_view menu_about = "about";
// The platform's standard quit item reports this id.
inline constexpr std::string_view menu_quit = "quit";

// What the menu starts but that lives elsewhere, handed in by whoever
// installs the menu.
struct MenuActions {
  // The update check that reports through native dialogs; returns at once.
  std::function<void()> check_update;
};

platform::Menu build_app_menu();

// Runs the action of item `id` on the main thread. Failures are dropped: the
// item then does nothing. Unknown ids do nothing.
void handle_menu_item(AppContext& ctx, const MenuActions& actions, std::string_view id);

// Builds the menu, installs it and routes its events to handle_menu_item.
Status<std::string> install_app_menu(AppContext& ctx, MenuActions actions);

}  // namespace corvane
