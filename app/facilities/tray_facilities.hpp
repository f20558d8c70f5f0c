#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// A page's own icons in the desktop's tray (tray.*).
void register_tray_facilities(CommandTable& table);

}  // namespace corvane
