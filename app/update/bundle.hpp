#pragma once

// Where the running program's bundle is: the install directory holding
// `bin/corvane`, found from the program's own path. A program started from
// a build tree has no bundle to replace, and self-update must not take the
// build directory for one.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvane {

// The bundle of the program at `program` (bin/.. of it), when it lies in an
// install layout: `bin/corvane` with the desktop entry of this build beside
// it under share/applications. Anything else is refused with a text for the
// user.
Result<std::filesystem::path, std::string> bundle_of(const std::filesystem::path& program);

// The bundle of the running program, from /proc/self/exe.
Result<std::filesystem::path, std::string> running_bundle();

}  // namespace corvane
