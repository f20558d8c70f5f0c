#pragma once

// Where the program's log lives and how much it says: corvane.log in the
// state directory (state_directory()), rotated at 1 MiB with three older
// files kept. At a line per event, a megabyte holds weeks of ordinary use
// and a burst of failures alike, and four files stay small enough to attach
// to a support request whole. The level is "info" unless CORVANE_LOG_LEVEL
// names another (error, warning, info, debug).

#include <optional>
#include <string>

#include "core/log.hpp"

namespace corvane {

inline constexpr const char* log_level_variable = "CORVANE_LOG_LEVEL";

struct ProgramLogSetup {
  LogConfig config;
  // Why CORVANE_LOG_LEVEL was not used, when it was set to something else.
  std::optional<std::string> problem;
};

// No directory (so no file) when there is no home to put it in.
ProgramLogSetup program_log_setup();

}  // namespace corvane
