/*
 * Builds the log's configuration from the state directory and an environment variable; a level
 * that does not parse comes back as text beside it.
 */
#include "app/state/program_log.hpp"

#include <cstdlib>

#include "app/state/app_state.hpp"

namespace corvane {

ProgramLogSetup program_log_setup() {
  ProgramLogSetup setup;
  setup.config.directory = state_directory();
  // Set but empty counts as unset: no problem text.
  if (const char* level = std::getenv(log_level_variable); level != nullptr && *level != '\0') {
    if (auto parsed = parse_log_level(level)) {
      setup.config.level = *parsed;
    } else {
      setup.problem = std::string(log_level_variable) + " 的值 “" + level +
                      "” 无效（可用 error、warning、info、debug），按 info 记录";
    }
  }
  return setup;
}

}  // namespace corvane
