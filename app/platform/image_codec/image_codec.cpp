#include "app/platform/image_codec/image_codec.hpp"

#include <vector>

#include "app/platform/image_codec/decoders.hpp"
#include "core/gif_layout.hpp"
#include "core/image_format.hpp"
#include "core/image_limits.hpp"

namespace corvane::platform {

namespace {

constexpr std::uint8_t gif_trailer = 0x3b;

// The first frame alone, and only when neither the picture nor that frame
// is beyond the limits: gdk-pixbuf's loader keeps every frame it reads and
// sets aside a frame's pixels at the size the frame claims.
image_codec::Decoded decode_gif(std::span<const std::uint8_t> bytes) {
  const auto layout = gif_layout(bytes);
  if (!layout) return fail(image_codec::undecodable_text());
  if (auto problem = image_size_problem(layout->screen_width, layout->screen_height)) return fail(*problem);
  if (auto problem = image_size_problem(layout->frame_width, layout->frame_height)) return fail(*problem);
  std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout->first_frame_end));
  first.push_back(gif_trailer);
  return image_codec::decode_with_pixbuf(first, "gif");
}

}  // namespace

Result<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_image_file_bytes) return fail(image_file_too_large_text());
  const auto format = image_format_of(bytes);
  if (!format) return fail(image_codec::undecodable_text());
  switch (*format) {
    case ImageFormat::Png:
      return image_codec::decode_with_pixbuf(bytes, "png");
    case ImageFormat::Jpeg:
      return image_codec::decode_jpeg(bytes);
    case ImageFormat::Gif:
      return decode_gif(bytes);
    case ImageFormat::Webp:
      return image_codec::decode_webp(bytes);
    case ImageFormat::Bmp:
      return image_codec::decode_with_pixbuf(bytes, "bmp");
    case ImageFormat::Ico:
      return image_codec::decode_with_pixbuf(bytes, "ico");
  }
  return fail(image_codec::undecodable_text());
}

}  // namespace corvane::platform
