#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// desktop_sync_session, desktop_clear_session and get_desktop_bridge_info:
// the hosted web application hands its sign-in back to the desktop side and
// learns about the desktop it runs in.
void register_bridge_commands(CommandTable& table);

}  // namespace corvane
