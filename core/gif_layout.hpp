#pragma once

// Where a GIF file's first picture lies, read from its blocks without
// decoding any: the program shows the first frame of an animation only, so
// what follows that frame is never handed to a decoder (an animation of
// thousands of frames costs no more than its first), and a frame claiming
// more pixels than the limits allow is refused before anything is unpacked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

struct GifLayout {
  std::uint32_t screen_width = 0;  // the picture's size
  std::uint32_t screen_height = 0;
  std::uint32_t frame_width = 0;  // the first frame's own rectangle
  std::uint32_t frame_height = 0;
  std::size_t first_frame_end = 0;  // just past the first frame's data
};

// None when the bytes are no GIF or hold no complete frame.
std::optional<GifLayout> gif_layout(std::span<const std::uint8_t> bytes);

}  // namespace corvane
