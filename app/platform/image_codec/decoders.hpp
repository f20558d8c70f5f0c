#pragma once

// The decoders behind decode_image, one per kind of file; each is handed
// only bytes whose signature is its kind's and refuses a picture beyond the
// limits before it sets aside memory for its pixels.

#include <cstdint>
#include <span>
#include <string>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane::platform::image_codec {

using Decoded = Result<Image, std::string>;

std::string undecodable_text();
std::string incomplete_text();

// Through gdk-pixbuf's loader for `type` ("png", "gif", "bmp", "ico") and no
// other: the loader's own sniffing would hand other kinds to other loaders.
Decoded decode_with_pixbuf(std::span<const std::uint8_t> bytes, const char* type);

// Through libjpeg, within a time and a count of progressive scans.
Decoded decode_jpeg(std::span<const std::uint8_t> bytes);

// Through libwebp; of an animation, its first frame.
Decoded decode_webp(std::span<const std::uint8_t> bytes);

// `image` shown the way up an Exif orientation (1 to 8) says.
Image turned_upright(Image image, int orientation);

}  // namespace corvane::platform::image_codec
