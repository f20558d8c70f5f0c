#pragma once

// Test support: small files of every kind of image the program reads (and
// of two it refuses), made on the spot; some claim a size far beyond what
// they hold, as a hostile page would send them.

// libjpeg's header needs size_t and FILE declared before it.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace corvane::testing_support::image_fixtures {

inline std::string little_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

inline std::string big_endian16(std::uint32_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// A GIF of `screen_width` x `screen_height` whose frames (each of one colour
// index, `frame_width` x `frame_height`) come one after another; a global
// table of red, green, blue, white.
inline std::string make_gif(std::uint32_t screen_width, std::uint32_t screen_height, std::uint32_t frame_width,
                            std::uint32_t frame_height, const std::string& frame_indexes) {
  std::string gif = "GIF89a" + little_endian(screen_width, 2) + little_endian(screen_height, 2);
  gif += std::string("\xf1\x00\x00", 3);  // a table of 4 colours
  gif += std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  for (const char index : frame_indexes) {
    gif += "\x2c" + little_endian(0, 4) + little_endian(frame_width, 2) + little_endian(frame_height, 2) + '\0';
    // LZW with a minimum code size of 2 for a frame of a single pixel
    // repeated is long; a clear code, the index and the end code is enough
    // for one pixel, and for more the decoder finds the frame short.
    const auto code = static_cast<unsigned>(index);
    const unsigned bits = 4u | (code << 3) | (5u << 6);  // clear (4), index, end (5): 3 bits each
    gif += std::string("\x02\x02", 2) + static_cast<char>(bits & 0xff) + static_cast<char>(bits >> 8) + '\0';
  }
  return gif + ";";
}

// A 24-bit BMP's headers claiming `width` x `height`, and `pixels` after them.
inline std::string make_bmp(std::int32_t width, std::int32_t height, const std::string& pixels) {
  const std::string info = little_endian(40, 4) + little_endian(static_cast<std::uint32_t>(width), 4) +
                           little_endian(static_cast<std::uint32_t>(height), 4) + little_endian(1, 2) +
                           little_endian(24, 2) + little_endian(0, 4) +
                           little_endian(static_cast<std::uint32_t>(pixels.size()), 4) + std::string(16, '\0');
  const auto offset = static_cast<std::uint32_t>(14 + info.size());
  return "BM" + little_endian(offset + static_cast<std::uint32_t>(pixels.size()), 4) + little_endian(0, 4) +
         little_endian(offset, 4) + info + pixels;
}

// An ICO of one 32-bit entry whose bitmap claims `width` x `height`, with
// `bgra` (bottom row first) and an empty mask after it.
inline std::string make_ico(std::uint32_t width, std::uint32_t height, const std::string& bgra) {
  const std::size_t mask_row = ((width + 31) / 32) * 4;
  const std::string bitmap = little_endian(40, 4) + little_endian(width, 4) + little_endian(height * 2, 4) +
                             little_endian(1, 2) + little_endian(32, 2) + std::string(24, '\0') + bgra +
                             std::string(mask_row * std::min<std::uint32_t>(height, 4), '\0');
  return std::string("\x00\x00\x01\x00\x01\x00", 6) + static_cast<char>(width & 0xff) +
         static_cast<char>(height & 0xff) + std::string("\x00\x00\x01\x00\x20\x00", 6) +
         little_endian(static_cast<std::uint32_t>(bitmap.size()), 4) + little_endian(22, 4) + bitmap;
}

// A baseline JPEG of `width` x `height` RGB pixels, encoded by libjpeg; with
// `exif_orientation` other than 0, an Exif block that names it.
inline std::string make_jpeg(int width, int height, const std::string& rgb, int exif_orientation = 0,
                             bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  if (exif_orientation != 0) {
    const std::string exif = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24) +
                             big_endian16(static_cast<std::uint32_t>(exif_orientation)) + std::string(6, '\0');
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<JSAMPLE*>(const_cast<char*>(rgb.data() + y * width * 3));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

// A JPEG's header alone claiming `width` x `height`, a few bytes of scan
// data after it: about three hundred bytes.
inline std::string make_jpeg_claiming(std::uint32_t width, std::uint32_t height) {
  std::string tiny = make_jpeg(8, 8, std::string(8 * 8 * 3, '\x40'));
  // The frame header (SOF0) holds the size: precision, height, width.
  const auto frame = tiny.find("\xff\xc0");
  tiny.replace(frame + 5, 4, big_endian16(height) + big_endian16(width));
  return tiny;
}

// A lossless WebP of `width` x `height` RGBA pixels, encoded by libwebp.
inline std::string make_webp(int width, int height, const std::string& rgba) {
  std::uint8_t* output = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(reinterpret_cast<const std::uint8_t*>(rgba.data()), width, height, width * 4, &output);
  std::string webp(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return webp;
}

// A lossless WebP of one pixel whose header claims `width` x `height`
// (at most 16384 each, all its header holds).
inline std::string make_webp_claiming(std::uint32_t width, std::uint32_t height) {
  std::string webp = make_webp(1, 1, std::string(4, '\xff'));
  // After "RIFF", its size, "WEBPVP8L", the chunk's size and the signature
  // byte: 14 bits of width - 1, 14 of height - 1, then the alpha and version.
  constexpr std::size_t at = 21;
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(webp[at + static_cast<std::size_t>(i)]);
  bits = (bits & ~0x0fffffffu) | ((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14);
  webp.replace(at, 4, little_endian(bits, 4));
  return webp;
}

// A WebP animation whose extended header claims a canvas of `width` x
// `height`, with no frame in it.
inline std::string make_webp_animation_claiming(std::uint32_t width, std::uint32_t height) {
  const std::string extended = "VP8X" + little_endian(10, 4) + std::string("\x02\0\0\0", 4) +
                               little_endian(width - 1, 3) + little_endian(height - 1, 3);
  const std::string animation = "ANIM" + little_endian(6, 4) + std::string(6, '\0');
  const std::string body = "WEBP" + extended + animation;
  return "RIFF" + little_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height=\"30000\"><rect width=\"30000\" "
    "height=\"30000\" fill=\"red\"/></svg>";

// A little-endian TIFF header and a directory naming 30000 x 30000.
inline std::string make_tiff_claiming(std::uint32_t side) {
  std::string tiff = std::string("II\x2a\0", 4) + little_endian(8, 4) + little_endian(3, 2);
  const auto entry = [](std::uint32_t tag, std::uint32_t value) {
    return little_endian(tag, 2) + little_endian(4, 2) + little_endian(1, 4) + little_endian(value, 4);
  };
  tiff += entry(256, side) + entry(257, side) + entry(258, 8) + little_endian(0, 4);
  return tiff;
}

}  // namespace corvane::testing_support::image_fixtures
