/*
 * Looks up the orientation entry in the first TIFF directory of an Exif payload, checking each
 * range before TiffReader reads it and falling back to 1 when anything doesn't fit.
 */
#include "core/exif_orientation.hpp"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

constexpr std::array<std::uint8_t, 6> exif_header = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint32_t orientation_tag = 0x0112;
constexpr std::uint32_t short_type = 3;
constexpr std::size_t entry_bytes = 12;

// Reads the TIFF structure in the byte order its header names.
struct TiffReader {
  std::span<const std::uint8_t> tiff;
  bool big_endian;

  // Takes the most significant byte first in either order: little-endian bytes 12 01 are read from
  // the back and give 0x0112. The caller must have checked the range.
  std::uint32_t read(std::size_t at, int length) const {
    std::uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
      const std::uint32_t byte = tiff[at + static_cast<std::size_t>(big_endian ? i : length - 1 - i)];
      value = (value << 8) | byte;
    }
    return value;
  }
};

}  // namespace

int exif_orientation(std::span<const std::uint8_t> app1_payload) {
  if (app1_payload.size() < exif_header.size() + 8 ||
      !std::equal(exif_header.begin(), exif_header.end(), app1_payload.begin())) {
    return 1;
  }
  const auto tiff = app1_payload.subspan(exif_header.size());
  const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
  if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
  const TiffReader reader{tiff, big_endian};
  const std::size_t directory = reader.read(4, 4);
  // Comparing first keeps the subtraction from wrapping when the offset points past the end.
  if (directory > tiff.size() || tiff.size() - directory < 2) return 1;
  const std::size_t entries = reader.read(directory, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = directory + 2 + i * entry_bytes;
    if (at + entry_bytes > tiff.size()) return 1;
    if (reader.read(at, 2) != orientation_tag) continue;
    if (reader.read(at + 2, 2) != short_type) return 1;
    // A short fills the first two bytes of the four-byte value field; reading all four as
    // big-endian would turn 6 into 0x60000.
    const auto value = static_cast<int>(reader.read(at + 8, 2));
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace corvane
