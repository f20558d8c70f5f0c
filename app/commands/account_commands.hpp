#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// login, logout and session: signing in and out of the configured server
// from the native side. The sign-in lives only in the session vault.
void register_account_commands(CommandTable& table);

}  // namespace corvane
