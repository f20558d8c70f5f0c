#pragma once

// The page's menus in the window's menu bar, each a submenu of its own
// after the program's menu, which stays first whatever the page does. A
// page has three places: its main menu (asked for as the application menu
// or as the window menu: on Linux both are the one menu bar), a windows
// menu and a help menu (macOS roles; here submenus like the main one, in
// that order after it). Setting a place again replaces what it showed; a
// menu the page closes, or one its document took along, leaves the bar.
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace corvane {

class AppContext;
class MenuResource;

class PageMenuBar {
 public:
  enum class Place { Main, Windows, Help };

  PageMenuBar() = default;
  PageMenuBar(const PageMenuBar&) = delete;
  PageMenuBar& operator=(const PageMenuBar&) = delete;
  ~PageMenuBar();

  // Shows menu `rid` at `place`, and keeps showing its changes.
  Status<std::string> show(AppContext& ctx, Place place, std::uint64_t rid, std::shared_ptr<MenuResource> menu);

 private:
  struct Shown {
    std::uint64_t rid = 0;
    std::weak_ptr<MenuResource> menu;
    std::uint64_t change_watch = 0;
    std::uint64_t close_watch = 0;
  };
  void forget(Place place);
  // Hands the places' menus, as they are now, to the menu bar.
  Status<std::string> refresh(AppContext& ctx);

  std::map<Place, Shown> shown_;  // in menu bar order
};

}  // namespace corvane
