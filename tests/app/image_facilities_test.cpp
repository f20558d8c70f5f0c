// image.*: decoding a file's bytes, taking raw pixels, reading them back,
// and the limits that keep a page from making the program hold too much.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/facilities/image_resource.hpp"
#include "app/platform/image_codec/image_codec.hpp"
#include "core/base64.hpp"
#include "core/image_limits.hpp"
#include "headless_app.hpp"
#include "png_fixture.hpp"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using testing_support::HeadlessApp;
using testing_support::make_png;

std::string base64(const std::string& bytes) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Red, green, blue; opaque white, transparent black, half-transparent grey.
const std::string kPixels("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff"
                          "\xff\xff\xff\xff\x00\x00\x00\x00\x80\x80\x80\x80",
                          24);

TEST(ImageCodec, DecodesToStraightRgba) {
  auto image = platform::decode_image(bytes_of(make_png(3, 2, kPixels)));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, bytes_of(kPixels));  // not premultiplied: the grey keeps its 0x80
}

TEST(ImageCodec, RefusesWhatIsNoPictureOrTooLarge) {
  const std::string png = make_png(3, 2, kPixels);
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"empty", "", "无法识别"},
      {"garbage", "this is no picture at all", "无法识别"},
      {"signature only", png.substr(0, 8), "无法识别"},
      {"cut off in its pixels", png.substr(0, png.size() / 2), "不完整"},
      {"too wide", make_png(16385, 1, std::string(16385 * 4, '\0'), false), "16384"},
      {"too many pixels", make_png(8193, 2049, std::string(8193 * 4, '\0'), false), "MiB"},
  };
  for (const auto& c : cases) {
    auto image = platform::decode_image(bytes_of(c.bytes));
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.error().find(c.text), std::string::npos) << c.name << ": " << image.error();
  }
  std::vector<std::uint8_t> huge(max_image_file_bytes + 1);
  auto too_large = platform::decode_image(huge);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), image_file_too_large_text());
}

TEST(ImageFacilities, FromBytesAndFromRgbaReadBackTheSamePixels) {
  HeadlessApp app;
  auto from_bytes = app.call("image.from_bytes", {{"bytes", base64(make_png(3, 2, kPixels))}});
  ASSERT_TRUE(from_bytes.ok) << from_bytes.json;
  EXPECT_EQ(from_bytes.value()["width"], 3);
  EXPECT_EQ(from_bytes.value()["height"], 2);
  auto from_rgba = app.call("image.from_rgba", {{"rgba", base64(kPixels)}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(from_rgba.ok) << from_rgba.json;
  EXPECT_NE(from_rgba.value()["rid"], from_bytes.value()["rid"]);

  for (const auto& made : {from_bytes.value(), from_rgba.value()}) {
    auto rgba = app.call("image.rgba", {{"rid", made["rid"]}});
    ASSERT_TRUE(rgba.ok) << rgba.json;
    EXPECT_EQ(rgba.value(), (Json{{"width", 3}, {"height", 2}, {"rgba", base64(kPixels)}}));
    EXPECT_EQ(app.call("image.size", {{"rid", made["rid"]}}).value(), (Json{{"width", 3}, {"height", 2}}));
  }

  // Closed, or never made: gone for both.
  ASSERT_TRUE(app.call("resources.close", {{"rid", from_rgba.value()["rid"]}}).ok);
  for (const Json& rid : {from_rgba.value()["rid"], Json(999), Json(-1)}) {
    auto gone = app.call("image.size", {{"rid", rid}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error(), "找不到图片：" + rid.dump());
  }
}

TEST(ImageFacilities, BadBytesAndSizesAreRefusedWithTheirReason) {
  HeadlessApp app;
  struct Case {
    std::string command;
    Json args;
    std::string text;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"image.from_bytes", {{"bytes", "not base64!"}}, "base64"},
      {"image.from_bytes", {{"bytes", base64("GIF89a but not really")}}, "无法识别"},
      {"image.from_bytes", {{"bytes", std::string((max_image_file_bytes + 3) / 3 * 4 + 4, 'A')}}, "MiB"},
      {"image.from_rgba", {{"rgba", base64(kPixels)}, {"width", 2}, {"height", 2}}, "base64"},
      {"image.from_rgba", {{"rgba", base64(kPixels.substr(4))}, {"width", 3}, {"height", 2}}, "24 字节"},
      {"image.from_rgba", {{"rgba", ""}, {"width", 0}, {"height", 2}}, "width"},
      {"image.from_rgba", {{"rgba", ""}, {"width", 16385}, {"height", 1}}, "16384"},
      {"image.from_rgba", {{"rgba", ""}, {"width", 8193}, {"height", 2049}}, "MiB"},
      {"image.from_path", {{"path", ""}}, "path"},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command << " " << c.args.dump().substr(0, 200);
    EXPECT_NE(reply.error().find(c.text), std::string::npos) << c.command << ": " << reply.error();
  }
  EXPECT_TRUE(app.context().facilities.resources.all<ImageResource>().empty());
}

TEST(ImageFacilities, AChosenFileTooLargeOrGoneIsRefused) {
  testing_support::TempDir files;
  const auto big = files.path() / "big.png";
  { std::ofstream(big, std::ios::binary) << make_png(1, 1, std::string(4, '\0')); }
  std::filesystem::resize_file(big, max_image_file_bytes + 1);  // sparse: costs no disk
  HeadlessApp app;
  const auto gone = files.path() / "gone.png";
  auto pending = app.platform.start_call(testing_support::kShellPage, "dialog.open", {{"multiple", true}});
  app.platform.answer_file_dialog({big.string(), gone.string()});
  ASSERT_TRUE(app.platform.wait(pending).ok);
  auto reply = app.call("image.from_path", {{"path", big.string()}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), image_file_too_large_text());
  auto missing = app.call("image.from_path", {{"path", gone.string()}});
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("无法打开图片文件"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace corvane
