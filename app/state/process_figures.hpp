#pragma once

// The processes of a running program as the diagnostics show them: one line
// per process with its memory and CPU time, and the sum.

#include <string>
#include <vector>

#include "app/platform/process_usage/process_usage.hpp"

namespace corvane {

// Lines for one program's tree, the UI process first; a sentence where the
// system told nothing.
std::string process_lines(const std::vector<platform::ProcessUsage>& tree);

}  // namespace corvane
