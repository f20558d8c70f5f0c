#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// Every command that pages may call, from every module.
void register_all_commands(CommandTable& table);

}  // namespace corvane
