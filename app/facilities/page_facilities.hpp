#pragma once

// What the facilities keep for the window's pages during a run: the event
// bus, the resources pages made, the page's menus in the menu bar, and the
// files and folders the user chose in the pages' dialogs. Part of the
// application's context; thread-safe but for the menu bar (main thread).

#include <string_view>

#include "app/facilities/chosen_paths.hpp"
#include "app/facilities/event_bus.hpp"
#include "app/facilities/page_menu_bar.hpp"
#include "app/facilities/resource_table.hpp"

namespace corvane {

struct PageFacilities {
  EventBus events;
  ResourceTable resources;
  // Declared after the resources: it stops watching them before they go.
  PageMenuBar menu_bar;
  ChosenPaths chosen;

  // A new document took window `window_label`: what the page before it made
  // goes; what the user chose stays. Main thread (resources may hold toolkit
  // things).
  void document_replaced(std::string_view window_label) {
    events.forget_window(window_label);
    resources.clear();
  }
};

}  // namespace corvane
