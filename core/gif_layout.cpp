#include "core/gif_layout.hpp"

namespace corvane {

namespace {

constexpr std::size_t header_bytes = 6;
constexpr std::size_t screen_descriptor_bytes = 7;
constexpr std::size_t image_descriptor_bytes = 9;
constexpr std::uint8_t extension_introducer = 0x21;
constexpr std::uint8_t image_separator = 0x2c;

std::uint32_t little_endian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}

// The size of the colour table a packed field announces (none: 0).
std::size_t colour_table_bytes(std::uint8_t packed) {
  return (packed & 0x80) != 0 ? 3 * (std::size_t{2} << (packed & 0x07)) : 0;
}

// Past a run of data sub-blocks and its terminator; none when it runs off
// the end.
std::optional<std::size_t> skip_sub_blocks(std::span<const std::uint8_t> bytes, std::size_t at) {
  while (at < bytes.size()) {
    const std::size_t length = bytes[at];
    at += 1 + length;
    if (length == 0) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<GifLayout> gif_layout(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header_bytes + screen_descriptor_bytes) return std::nullopt;
  GifLayout layout;
  layout.screen_width = little_endian16(bytes, header_bytes);
  layout.screen_height = little_endian16(bytes, header_bytes + 2);
  std::size_t at = header_bytes + screen_descriptor_bytes + colour_table_bytes(bytes[header_bytes + 4]);
  while (at < bytes.size()) {
    const std::uint8_t introducer = bytes[at];
    if (introducer == extension_introducer) {
      if (at + 2 > bytes.size()) return std::nullopt;
      auto past = skip_sub_blocks(bytes, at + 2);
      if (!past) return std::nullopt;
      at = *past;
    } else if (introducer == image_separator) {
      if (at + 1 + image_descriptor_bytes + 1 > bytes.size()) return std::nullopt;
      layout.frame_width = little_endian16(bytes, at + 5);
      layout.frame_height = little_endian16(bytes, at + 7);
      at += 1 + image_descriptor_bytes + colour_table_bytes(bytes[at + 9]) + 1;  // and the code size
      auto past = skip_sub_blocks(bytes, at);
      if (!past) return std::nullopt;
      layout.first_frame_end = *past;
      return layout;
    } else {
      return std::nullopt;  // the trailer before any frame, or no GIF block at all
    }
  }
  return std::nullopt;
}

}  // namespace corvane
