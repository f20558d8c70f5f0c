#pragma once

// What the facilities keep for the window's pages during a run: the event
// bus, the resources pages made, the page's menus in the menu bar, the
// unread badge, the page's dialogs, and the files and folders the user
// chose in the pages' file dialogs. Part of the application's context;
// thread-safe but for the menu bar, the badge and the dialogs (main thread
// only).

#include <string_view>

#include "app/facilities/chosen_paths.hpp"
#include "app/facilities/event_bus.hpp"
#include "app/facilities/page_dialogs.hpp"
#include "app/facilities/page_menu_bar.hpp"
#include "app/facilities/resource_table.hpp"
#include "app/facilities/unread_badge.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

struct PageFacilities {
  explicit PageFacilities(platform::Platform& platform) : badge(platform), dialogs(platform) {}

  EventBus events;
  ResourceTable resources;
  // Declared after the resources: it stops watching them before they go.
  PageMenuBar menu_bar;
  ChosenPaths chosen;
  UnreadBadge badge;
  PageDialogs dialogs;
  // A file chooser of dialog.open or dialog.save is open. Main thread only.
  bool file_dialog_shown = false;

  // A new document took window `window_label`: what the page before it made
  // goes, its dialogs close, and a count it set gives the title its say
  // again; what the user chose stays. Main thread (resources may hold
  // toolkit things).
  void document_replaced(std::string_view window_label) {
    dialogs.document_replaced();
    events.forget_window(window_label);
    resources.clear();
    badge.page_loaded();
  }
};

}  // namespace corvane
