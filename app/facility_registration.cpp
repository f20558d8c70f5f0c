#include "app/facility_registration.hpp"

#include "app/facilities/app_facilities.hpp"
#include "app/facilities/event_facilities.hpp"
#include "app/facilities/tray_facilities.hpp"
#include "app/facilities/window_facilities.hpp"

namespace corvane {

void register_all_facilities(CommandTable& table) {
  // One line per group.
  register_event_facilities(table);
  register_window_facilities(table);
  register_tray_facilities(table);
  register_app_facilities(table);
}

}  // namespace corvane
