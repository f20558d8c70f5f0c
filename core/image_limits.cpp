/*
 * Words the refusals of oversized pictures, testing the sides before the pixel bytes.
 */
#include "core/image_limits.hpp"

namespace corvane {

std::optional<std::string> image_size_problem(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return "图片的宽和高至少为 1 像素";
  if (width > max_image_side || height > max_image_side) {
    return "图片过大：宽和高最多 " + std::to_string(max_image_side) + " 像素（此图片为 " +
           std::to_string(width) + "×" + std::to_string(height) + "）";
  }
  // Both sides are at most 16384 here, so the product stays within 2^30 and cannot overflow;
  // 4096×4096 comes to exactly 64 MiB and passes.
  if (width * height * 4 > max_image_pixel_bytes) {
    return "图片过大：像素数据最多 " + std::to_string(max_image_pixel_bytes >> 20) + " MiB（此图片为 " +
           std::to_string(width) + "×" + std::to_string(height) + "）";
  }
  return std::nullopt;
}

std::string image_file_too_large_text() {
  return "图片文件过大：最多 " + std::to_string(max_image_file_bytes >> 20) + " MiB";
}

}  // namespace corvane
