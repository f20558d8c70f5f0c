#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// copy_diagnostics: the hub's "复制诊断信息" puts the installation's
// description (app/state/diagnostics.hpp) on the clipboard and answers with
// it as {"text": ...}.
void register_diagnostics_commands(CommandTable& table);

}  // namespace corvane
