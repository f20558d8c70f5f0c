#pragma once

// The commands through which the shell pages read and change the settings:
// get_settings returns one flat view of everything the pages show; each
// setter validates its argument before anything changes, replaces one group
// of settings, rewrites settings.json and answers with what the page needs
// next. A failed save is reported while the new value stays in effect. A
// setting the administrator locked is refused any value but its own, and
// get_settings names the locked ones in "locked". The
// settings dialog saves through one more command instead, which changes
// nothing unless the file is written.

#include "app/surface/command_table.hpp"

namespace corvane {

class AppContext;

// The flat settings view (get_settings). Reads the secret store once, for
// "has_token"; takes one state lock at a time.
Json settings_view(AppContext& ctx);

// get_settings, set_server_url, set_web_entry_path, set_shell_theme,
// set_startup_mode, set_update_config; save_settings, the settings dialog's
// save of several settings at once, named as in settings.json, all or none
// of them, in one write on the worker pool; and dismiss_settings_notice,
// which closes the notice about an unreadable settings file for the rest of
// the run (get_settings then leaves its "settings_file_notice" out), and
// dismiss_cookie_store_notice, the same for "cookie_store_notice".
void register_settings_commands(CommandTable& table);

}  // namespace corvane
