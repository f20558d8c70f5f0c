/*
 * Turns WebP bytes into straight RGBA, four bytes a pixel with no padding between rows. The header
 * alone is read first, and its size is checked before either path sets aside pixels. A still
 * picture is then decoded directly into the result's buffer, while an animation goes through
 * libwebp's animation decoder for one canvas.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "app/platform/image_codec/decoders.hpp"
#include "core/image_limits.hpp"

namespace corvane::platform::image_codec {

namespace {

struct AnimationDone {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame drawn on the animation's canvas; the frames after it are
// never decoded.
Decoded first_frame(std::span<const std::uint8_t> bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(undecodable_text());
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  // The decoder keeps pointing into `bytes` rather than copying them, so they must outlive it.
  std::unique_ptr<WebPAnimDecoder, AnimationDone> decoder(WebPAnimDecoderNew(&data, &options));
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail(undecodable_text());
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return fail(undecodable_text());
  Image image;
  image.width = info.canvas_width;
  image.height = info.canvas_height;
  // The canvas belongs to the decoder and goes with it on return, hence the copy.
  image.rgba.assign(canvas, canvas + std::size_t{image.width} * image.height * 4);
  return image;
}

}  // namespace

Decoded decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode read = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (read == VP8_STATUS_NOT_ENOUGH_DATA) return fail(incomplete_text());
  if (read != VP8_STATUS_OK) return fail(undecodable_text());
  if (auto problem = image_size_problem(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                        static_cast<std::uint64_t>(std::max(features.height, 0)))) {
    return fail(*problem);
  }
  // libwebp's plain decoding call below refuses animated files, so they must branch off here.
  if (features.has_animation) return first_frame(bytes);
  Image image;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.rgba.data(), image.rgba.size(),
                         static_cast<int>(image.width) * 4) == nullptr) {
    // The RIFF header says how long the file is meant to be.
    const std::size_t declared =
        8 + (bytes[4] | (std::size_t{bytes[5]} << 8) | (std::size_t{bytes[6]} << 16) | (std::size_t{bytes[7]} << 24));
    // The size field is little-endian and leaves out the first 8 bytes: 0x24 0x01 0x00 0x00 gives
    // 292, so 300 declared, and a 250-byte file counts as cut short.
    const bool cut_short = bytes.size() < declared;
    return fail(cut_short ? incomplete_text() : undecodable_text());
  }
  return image;
}

}  // namespace corvane::platform::image_codec
