/*
 * Passes one command table through the feature modules' registration functions in turn, so a new
 * module's commands reach pages only once its call is added here.
 */
#include "app/command_registration.hpp"

#include "app/commands/account_commands.hpp"
#include "app/commands/bridge_commands.hpp"
#include "app/commands/chat_commands.hpp"
#include "app/commands/diagnostics_commands.hpp"
#include "app/commands/permission_commands.hpp"
#include "app/commands/preference_commands.hpp"
#include "app/commands/server_check_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/update/update_commands.hpp"
#include "app/window/window_switching.hpp"

namespace corvane {

// Runs in the Application constructor, before the state is installed, so registration can only
// store handlers.
void register_all_commands(CommandTable& table) {
  // One line per module.
  register_window_commands(table);
  register_settings_commands(table);
  register_preference_commands(table);
  register_permission_commands(table);
  register_bridge_commands(table);
  // Login and session answer through a Responder; logout returns its outcome on the main thread.
  register_account_commands(table);
  register_chat_commands(table);
  register_update_commands(table);
  register_diagnostics_commands(table);
  register_server_check_commands(table);
}

}  // namespace corvane
