#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// The window's properties and actions (window.*).
void register_window_facilities(CommandTable& table);

}  // namespace corvane
