#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// The window-state file (window_state.*): its name, restoring the saved
// state now and saving the present one now.
void register_window_state_facilities(CommandTable& table);

}  // namespace corvane
