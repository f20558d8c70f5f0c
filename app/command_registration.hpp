#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// Wires every command that pages may call into `table`. The table knows no
// feature; the features know the table. Only the application calls this.
void register_all_commands(CommandTable& table);

}  // namespace corvane
