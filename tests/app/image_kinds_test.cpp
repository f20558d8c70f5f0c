// Each kind of image a page may hand over, decoded; files that claim a size
// far beyond what they hold, or are of a kind the program does not read,
// refused before the decoder sets memory aside for them (the peak memory of
// a process doing nothing else shows it).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/platform/image_codec/image_codec.hpp"
#include "image_fixtures.hpp"
#include "png_fixture.hpp"

namespace corvane {
namespace {

using namespace testing_support::image_fixtures;
using testing_support::make_png;
using testing_support::make_png_claiming;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The largest resident size of this process so far, in KiB.
long peak_kib_of_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ChildRun {
  bool refused_as_expected = false;
  long peak_kib = 0;
};

// Decodes `bytes` in a child process of its own, so that its peak memory
// is that decoding's alone and a decoder that takes gigabytes ends only the
// child.
ChildRun decode_in_child(const std::string& bytes, const std::string& expected_text) {
  const pid_t child = fork();
  if (child == 0) {
    auto image = platform::decode_image(bytes_of(bytes));
    _exit(!image.ok() && image.error().find(expected_text) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(child, &status, 0, &usage), child);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

TEST(ImageKinds, FilesClaimingHugeSizesAreRefusedBeforeTheirPixelsAreSetAside) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;  // part of the refusal
  };
  const std::string unknown_kind = "无法识别";
  const std::vector<Case> cases = {
      {"PNG at 30000²", make_png_claiming(30000, 30000), "16384"},
      {"PNG at 60000²", make_png_claiming(60000, 60000), "16384"},
      {"PNG at 16384 × 16384", make_png_claiming(16384, 16384), "MiB"},
      {"GIF at 60000²", make_gif(60000, 60000, 60000, 60000, "\x01"), "16384"},
      {"GIF of one pixel with a frame at 60000²", make_gif(1, 1, 60000, 60000, "\x01"), "16384"},
      {"GIF with a frame of 8192 × 8192", make_gif(8192, 8192, 8192, 8192, "\x01"), "MiB"},
      {"JPEG at 65000²", make_jpeg_claiming(65000, 65000), "16384"},
      {"JPEG at 16000²", make_jpeg_claiming(16000, 16000), "MiB"},
      {"WebP at 16384²", make_webp_claiming(16384, 16384), "MiB"},
      {"WebP animation at 60000²", make_webp_animation_claiming(60000, 60000), "16384"},
      {"BMP at 60000²", make_bmp(60000, 60000, std::string(64, '\0')), "16384"},
      {"BMP at 60000² top-down", make_bmp(60000, -60000, std::string(64, '\0')), "16384"},
      {"ICO at 60000²", make_ico(60000, 60000, std::string(64, '\0')), unknown_kind},
      {"SVG at 30000²", kSvg, unknown_kind},
      {"TIFF at 30000²", make_tiff_claiming(30000), unknown_kind},
  };
  const long before = peak_kib_of_self();
  for (const auto& c : cases) {
    const ChildRun run = decode_in_child(c.bytes, c.text);
    EXPECT_TRUE(run.refused_as_expected) << c.name << " (" << c.bytes.size() << " bytes): " << [&] {
      auto image = platform::decode_image(bytes_of(c.bytes));
      return image.ok() ? std::string("decoded") : image.error();
    }();
    // A child starts with what its parent has resident; a picture at the
    // limit alone is 64 MiB.
    EXPECT_LT(run.peak_kib - before, 48 * 1024) << c.name << ": peak " << run.peak_kib << " KiB";
  }
}

TEST(ImageKinds, EveryKindAPageNeedsIsDecoded) {
  // Red, green / blue, white, as each kind stores them.
  const std::string rgba("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff\xff\xff\xff\xff", 16);
  const std::string rgb("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  const std::string bmp_rows("\xff\x00\x00\xff\xff\xff\0\0\x00\x00\xff\x00\xff\x00\0\0", 16);  // BGR, bottom up
  const std::string ico_bgra("\xff\x00\x00\xff\xff\xff\xff\xff\x00\x00\xff\xff\x00\xff\x00\xff", 16);
  struct Case {
    std::string name;
    std::string bytes;
    std::uint32_t width, height;
    std::string expected;  // the exact pixels, or empty for a lossy kind
  };
  const std::vector<Case> cases = {
      {"PNG", make_png(2, 2, rgba), 2, 2, rgba},
      {"WebP", make_webp(2, 2, rgba), 2, 2, rgba},
      {"BMP", make_bmp(2, 2, bmp_rows), 2, 2, rgba},
      {"ICO", make_ico(2, 2, ico_bgra), 2, 2, rgba},
      {"GIF of two frames: the first", make_gif(1, 1, 1, 1, std::string("\x01\x00", 2)), 1, 1,
       std::string("\x00\xff\x00\xff", 4)},
      {"JPEG", make_jpeg(2, 2, rgb), 2, 2, ""},
      {"progressive JPEG", make_jpeg(2, 2, rgb, 0, true), 2, 2, ""},
      {"JPEG turned a quarter by its Exif", make_jpeg(4, 2, std::string(4 * 2 * 3, '\x80'), 6), 2, 4, ""},
  };
  for (const auto& c : cases) {
    auto image = platform::decode_image(bytes_of(c.bytes));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(image->rgba, bytes_of(c.expected)) << c.name;
    }
  }
  // Lossy, but each quarter keeps its colour: red, green / blue, white.
  std::string quarters;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) quarters += rgb.substr(((y / 8) * 2 + x / 8) * 3, 3);
  }
  auto jpeg = platform::decode_image(bytes_of(make_jpeg(16, 16, quarters)));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  for (int quarter = 0; quarter < 4; ++quarter) {
    const std::size_t centre = static_cast<std::size_t>(((quarter / 2) * 8 + 4) * 16 + (quarter % 2) * 8 + 4) * 4;
    for (std::size_t channel = 0; channel < 4; ++channel) {
      EXPECT_NEAR(jpeg->rgba[centre + channel], static_cast<std::uint8_t>(rgba[quarter * 4 + channel]), 48)
          << "quarter " << quarter << " channel " << channel;
    }
  }
}

TEST(ImageKinds, FilesCutShortOrTooCostlyAreRefused) {
  const std::string rgb(64 * 64 * 3, '\x40');
  const std::string jpeg = make_jpeg(64, 64, rgb);
  const std::string webp = make_webp(16, 16, std::string(16 * 16 * 4, '\x40'));
  // Every scan of a progressive file repeated: each adds nothing and costs
  // a pass over the picture.
  const std::string progressive = make_jpeg(64, 64, rgb, 0, true);
  const auto first_scan = progressive.find("\xff\xda");
  const auto end = progressive.rfind("\xff\xd9");
  std::string many_scans = progressive.substr(0, end);
  for (int i = 0; i < 200; ++i) many_scans += progressive.substr(first_scan, end - first_scan);
  many_scans += "\xff\xd9";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"JPEG cut in its scan", jpeg.substr(0, jpeg.size() / 2), "不完整"},
      {"WebP cut in its data", webp.substr(0, webp.size() - 8), "不完整"},
      {"JPEG whose scans come two hundred times", many_scans, "扫描次数"},
      {"GIF with no frame", "GIF89a" + std::string(7, '\0') + ";", "无法识别"},
  };
  for (const auto& c : cases) {
    auto image = platform::decode_image(bytes_of(c.bytes));
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.error().find(c.text), std::string::npos) << c.name << ": " << image.error();
  }
}

}  // namespace
}  // namespace corvane
