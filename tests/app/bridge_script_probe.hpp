#pragma once

// Reads back what a filled bridge script binds, for tests of the seeding.

#include <string>

namespace corvane::testing_support {

// The text bound to `name` in a filled script ("var name = <text>;").
inline std::string bound(const std::string& script, const std::string& name) {
  const std::string start = "var " + name + " = ";
  const auto from = script.find(start);
  if (from == std::string::npos) return "<unbound>";
  const auto end = script.find(";\n", from);
  return script.substr(from + start.size(), end - from - start.size());
}

}  // namespace corvane::testing_support
