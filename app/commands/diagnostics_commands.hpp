#pragma once

#include <string>

#include "app/surface/command_table.hpp"

namespace corvane {

class AppContext;

// Puts the installation's description on the clipboard and returns it. Reads
// the preferences and the log files: off the main thread.
std::string copy_diagnostics(AppContext& ctx);

// copy_diagnostics: the hub's "复制诊断信息" puts the installation's
// description (app/state/diagnostics.hpp) on the clipboard and answers with
// it as {"text": ...}.
void register_diagnostics_commands(CommandTable& table);

}  // namespace corvane
