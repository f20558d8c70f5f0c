#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// path.*: paths as text for any accepted page (normalize, join, dirname,
// extname, basename, is_absolute), and path.resolve and
// path.resolve_directory, which tell where something is on disk and so
// answer only for what the user chose in a dialog this run.
void register_path_facilities(CommandTable& table);

}  // namespace corvane
