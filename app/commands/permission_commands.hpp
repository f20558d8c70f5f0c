#pragma once

// The remembered answers to pages' permission requests, as the settings
// dialog shows them: list_permissions gives each decision as
// {"origin", "permission", "label", "allowed"}, revoke_permission takes one
// back ("origin", "permission"), so the page asks again next time.

#include "app/surface/command_table.hpp"

namespace corvane {

void register_permission_commands(CommandTable& table);

}  // namespace corvane
