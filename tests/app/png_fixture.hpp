#pragma once

// Test support: PNG files made on the spot, uncompressed (stored deflate
// blocks), so a test shows the pixels it feeds the decoder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::testing_support {

namespace png_detail {

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline std::string chunk(std::string_view type, const std::string& data) {
  const std::string typed = std::string(type) + data;
  return big_endian(static_cast<std::uint32_t>(data.size())) + typed + big_endian(crc32(typed));
}

// A zlib stream of stored blocks; without its end (and checksum) when
// `complete` is false.
inline std::string stored_zlib(const std::string& raw, bool complete) {
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (const unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = complete && at + length == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xff);
    out += static_cast<char>((~length >> 8) & 0xff);
    out.append(raw, at, length);
    at += length;
  } while (at < raw.size());
  if (complete) out += big_endian((b << 16) | a);
  return out;
}

}  // namespace png_detail

// An 8-bit RGBA PNG of `width` x `height` with `rgba` as its pixels (row
// after row). With `complete` false, only its header and the first row:
// a file cut off early, though its size is known.
inline std::string make_png(std::uint32_t width, std::uint32_t height, const std::string& rgba,
                            bool complete = true) {
  using namespace png_detail;
  const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string raw;
  const std::size_t row = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < (complete ? height : 1); ++y) {
    raw += '\0';  // no filter
    raw.append(rgba, y * row, row);
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR", header) + chunk("IDAT", stored_zlib(raw, complete));
  if (complete) png += chunk("IEND", "");
  return png;
}

// A PNG that claims `width` x `height` and holds a few bytes of pixels:
// under a hundred bytes, whatever size it claims.
inline std::string make_png_claiming(std::uint32_t width, std::uint32_t height) {
  using namespace png_detail;
  const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", stored_zlib(std::string(4, '\0'), false)) +
         chunk("IEND", "");
}

}  // namespace corvane::testing_support
