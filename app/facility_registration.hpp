#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// Wires every framework facility that accepted pages may call, besides the
// application's commands, into `table`: the same access rules, argument
// decoding and answers as a command. Only the application calls this.
void register_all_facilities(CommandTable& table);

}  // namespace corvane
