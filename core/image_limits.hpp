#pragma once

// How large a picture the program takes from a page, whether as a file's
// bytes or as pixels: enough for any icon or photo, small enough that a
// page cannot make the program hold gigabytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

inline constexpr std::size_t max_image_file_bytes = std::size_t{32} << 20;
inline constexpr std::uint64_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixel_bytes = std::uint64_t{64} << 20;  // four bytes a pixel

// Why a picture `width` x `height` is refused (Chinese), or none.
std::optional<std::string> image_size_problem(std::uint64_t width, std::uint64_t height);

// The refusal of a file larger than max_image_file_bytes.
std::string image_file_too_large_text();

}  // namespace corvane
