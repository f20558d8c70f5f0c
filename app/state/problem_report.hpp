#pragma once

// Problems with no caller to tell: a file start-up could not use, a check
// made in the background. They all go out through this one function, on
// standard error, so that every such report goes the same way.

#include <string_view>

namespace corvane {

void report_problem(std::string_view text);

}  // namespace corvane
