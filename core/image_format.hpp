#pragma once

// Which kind of image file some bytes are, by their signature alone: the
// program decodes only the kinds a page needs (PNG, JPEG, GIF, WebP, BMP,
// ICO), and only with the decoder of the kind the bytes say, so a file that
// merely ends in .png never reaches a TIFF or SVG reader.

#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp, Ico };

std::optional<ImageFormat> image_format_of(std::span<const std::uint8_t> bytes);

}  // namespace corvane
