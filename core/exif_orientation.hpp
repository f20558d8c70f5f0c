#pragma once

// Which way up a photo is meant to be shown, as its camera wrote it in the
// Exif data of a JPEG file (the payload of an APP1 marker).

#include <cstdint>
#include <span>

namespace corvane {

// The Exif orientation, 1 (as stored) to 8; 1 for anything else.
int exif_orientation(std::span<const std::uint8_t> app1_payload);

}  // namespace corvane
