#pragma once

// The page's update commands: check_update asks the update server and keeps
// a found update pending; install_update installs the pending one with its
// progress on the page's channel, then restarts the program.

#include "app/surface/command_table.hpp"

namespace corvane {

void register_update_commands(CommandTable& table);

}  // namespace corvane
