#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// image.from_bytes, image.from_rgba, image.from_path (a file the user chose
// in a dialog), image.rgba and image.size. Images are page resources.
void register_image_facilities(CommandTable& table);

}  // namespace corvane
