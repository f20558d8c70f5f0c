/*
 * Recognises an image by comparing its leading bytes with fixed signatures in turn; the first
 * match decides, and data matching none gives no format.
 */
#include "core/image_format.hpp"

#include <algorithm>
#include <string_view>

namespace corvane {

namespace {

// The length is tested first, so data too short for the signature gives false and is not read past
// its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

}  // namespace

std::optional<ImageFormat> image_format_of(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::Webp;
  if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
  // The sv suffix keeps the zero bytes; as a plain C string this signature would be empty and
  // match any input.
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return ImageFormat::Ico;
  return std::nullopt;
}

}  // namespace corvane
