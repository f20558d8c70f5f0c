#include "app/facility_registration.hpp"

#include "app/facilities/dialog_facilities.hpp"
#include "app/facilities/event_facilities.hpp"
#include "app/facilities/image_facilities.hpp"
#include "app/facilities/menu_facilities.hpp"
#include "app/facilities/path_facilities.hpp"
#include "app/facilities/webview_facilities.hpp"
#include "app/facilities/app_facilities.hpp"
#include "app/facilities/event_facilities.hpp"
#include "app/facilities/tray_facilities.hpp"
#include "app/facilities/window_facilities.hpp"
#include "app/facilities/window_state_facilities.hpp"

namespace corvane {

void register_all_facilities(CommandTable& table) {
  // One line per group.
  register_event_facilities(table);
  register_window_facilities(table);
  register_webview_facilities(table);
  register_window_state_facilities(table);
  register_menu_facilities(table);
  register_dialog_facilities(table);
  register_path_facilities(table);
  register_image_facilities(table);
  register_tray_facilities(table);
  register_app_facilities(table);
}

}  // namespace corvane
