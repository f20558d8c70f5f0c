#pragma once

// Pictures from the bytes of an image file (PNG, JPEG, GIF, WebP, BMP or
// ICO, told by the bytes' signature; no other kind), without a display: for
// the program and its tests alike. Within the limits of core/image_limits.hpp,
// refused before any pixel is set aside when the file claims more.

#include <cstdint>
#include <span>
#include <string>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane::platform {

// Straight RGBA (not premultiplied), turned upright as the file's own
// orientation says; the first frame of an animation. Refused with a Chinese
// text: a file too large, a picture too large, bytes of another kind or
// that no decoder reads, a file cut short, a JPEG too slow to decode.
// Thread-safe.
Result<Image, std::string> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace corvane::platform
