/*
 * Prints the text behind a fixed prefix to std::cerr, which flushes after each output.
 */
#include "app/state/problem_report.hpp"

#include <iostream>

namespace corvane {

void report_problem(std::string_view text) { std::cerr << "Corvane：" << text << '\n'; }

}  // namespace corvane
