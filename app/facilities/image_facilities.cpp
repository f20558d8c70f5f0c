/*
 * Makes images from a page's base64 file bytes, raw pixels or a chosen file, and gives their
 * pixels and size back. File contents go through decode_file(), raw pixels are checked against
 * width and height, and both end in add_image(), which stores the image as a resource and answers
 * its rid. The reading commands look that rid up again. The handlers run on a worker, and size
 * limits are applied before the costly step where they can be.
 */
#include "app/facilities/image_facilities.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "app/facilities/image_resource.hpp"
#include "core/base64.hpp"
#include "core/image_limits.hpp"
#include "core/regular_file.hpp"

namespace corvane {

namespace {

struct BytesArgs {
  std::string bytes;  // base64
  static BytesArgs decode(const Args& args) { return {args.string("bytes")}; }
};

struct RgbaArgs {
  std::string rgba;  // base64
  std::uint32_t width;
  std::uint32_t height;
  // Both sides are checked as signed 64-bit numbers before any cast. Narrowed first, a width of
  // 4294967297 would pass as 1, and -1 would become a huge positive number. The final casts to 32
  // bits count on image_size_problem() having refused larger sides.
  static RgbaArgs decode(const Args& args) {
    const std::int64_t width = args.int64("width");
    const std::int64_t height = args.int64("height");
    if (width < 1) args.reject("width", "应为正整数");
    if (height < 1) args.reject("height", "应为正整数");
    if (auto problem = image_size_problem(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
      args.reject("width", *problem);
    }
    return {args.string("rgba"), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
};

struct PathArgs {
  std::string path;
  static PathArgs decode(const Args& args) {
    PathArgs decoded{args.string("path")};
    // A C string ends at its first null character, so a path holding one could name a different
    // file than the page's text does.
    if (decoded.path.empty() || decoded.path.find('\0') != std::string::npos) {
      args.reject("path", "应为文件路径（不含空字符）");
    }
    return decoded;
  }
};

struct RidArgs {
  std::int64_t rid;
  static RidArgs decode(const Args& args) { return {args.int64("rid")}; }
};

Json size_of(const platform::Image& image) { return Json{{"width", image.width}, {"height", image.height}}; }

// Width and height are copied out first because the image is moved into the resource before the
// answer is built.
CommandOutcome add_image(AppContext& ctx, platform::Image image) {
  const auto width = image.width;
  const auto height = image.height;
  const auto rid = ctx.facilities.resources.add(std::make_shared<ImageResource>(std::move(image)));
  if (!rid) return fail(rid.error());
  return Json{{"rid", *rid}, {"width", width}, {"height", height}};
}

// Common end of image.from_bytes and image.from_path. The decoder is a part of the context that
// may be unset, so it is tested before the call.
CommandOutcome decode_file(AppContext& ctx, std::span<const std::uint8_t> bytes) {
  if (!ctx.decode_image) return fail(std::string("此程序无法解码图片文件"));
  auto image = ctx.decode_image(bytes);
  if (!image) return fail(image.error());
  return add_image(ctx, std::move(*image));
}

// The bytes of the chosen file at `path`, read no further than the limit.
Result<std::string, std::string> read_image_file(AppContext& ctx, const std::string& path) {
  auto file = ctx.facilities.chosen.open_for_reading(path, "无法打开图片文件：");
  if (!file) return fail(std::move(file.error()));
  auto bytes = read_bounded(file->get(), max_image_file_bytes);
  if (!bytes) {
    // EFBIG marks a file beyond the limit and gets the same text as oversized base64; other read
    // errors share one general text.
    if (bytes.error() == EFBIG) return fail(image_file_too_large_text());
    return fail(std::string("无法读取图片文件"));
  }
  return std::move(bytes.value());
}

std::string no_image_text(std::int64_t rid) { return "找不到图片：" + std::to_string(rid); }

}  // namespace

void register_image_facilities(CommandTable& table) {
  table.add<BytesArgs>("image.from_bytes", Runs::Worker, [](AppContext& ctx, BytesArgs a) -> CommandOutcome {
    // Base64 writes each 3 bytes, or a padded rest, as 4 characters. With a limit of 10 bytes the
    // longest text is (10 + 2) / 3 * 4 = 16 characters; anything longer is refused before it is
    // decoded.
    if (a.bytes.size() > (max_image_file_bytes + 2) / 3 * 4) return fail(image_file_too_large_text());
    auto bytes = decode_base64(a.bytes, max_image_file_bytes);
    if (!bytes) return fail(std::string("参数 bytes 应为标准 base64 文本（带填充）"));
    return decode_file(ctx, *bytes);
  });
  table.add<RgbaArgs>("image.from_rgba", Runs::Worker, [](AppContext& ctx, RgbaArgs a) -> CommandOutcome {
    // Four bytes for each pixel, so 2×3 needs 24. Starting from size_t keeps the product out of
    // 32-bit arithmetic, where 65536 × 65536 would wrap to 0.
    const std::size_t expected = std::size_t{a.width} * a.height * 4;
    // Known before the pixels are unpacked: a full budget costs no copy.
    if (auto fits = ctx.facilities.resources.allows_change({}, {.image_bytes = expected}); !fits) {
      return fail(std::move(fits.error()));
    }
    auto rgba = decode_base64(a.rgba, expected);
    if (!rgba) return fail(std::string("参数 rgba 应为标准 base64 文本（带填充），最多 宽×高×4 字节"));
    // The decoder's limit only bounds the size from above. For 2×2, 12 bytes decode without error
    // but 16 are needed, so the exact size is compared here.
    if (rgba->size() != expected) {
      return fail("参数 rgba 应为 宽×高×4 = " + std::to_string(expected) + " 字节，实为 " +
                  std::to_string(rgba->size()) + " 字节");
    }
    return add_image(ctx, platform::Image{a.width, a.height, std::move(*rgba)});
  });
  table.add<PathArgs>("image.from_path", Runs::Worker, [](AppContext& ctx, PathArgs a) -> CommandOutcome {
    auto bytes = read_image_file(ctx, a.path);
    if (!bytes) return fail(bytes.error());
    // The span only views the string, which has to stay alive until decode_file() returns.
    return decode_file(ctx, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  });
  table.add<RidArgs>("image.rgba", Runs::Worker, [](AppContext& ctx, RidArgs a) -> CommandOutcome {
    auto found = ctx.facilities.resources.find_named<ImageResource>(a.rid);
    if (!found) return fail(no_image_text(a.rid));
    Json answer = size_of(found->image);
    answer["rgba"] = encode_base64(found->image.rgba);
    return answer;
  });
  table.add<RidArgs>("image.size", Runs::Worker, [](AppContext& ctx, RidArgs a) -> CommandOutcome {
    auto found = ctx.facilities.resources.find_named<ImageResource>(a.rid);
    if (!found) return fail(no_image_text(a.rid));
    return size_of(found->image);
  });
}

}  // namespace corvane
