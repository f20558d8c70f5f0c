#include "core/base64.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64, RoundTripsEveryLengthModuloThree) {
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", std::string("\0\xff\x10", 3)}) {
    const std::string encoded = encode_base64(bytes_of(text));
    EXPECT_EQ(decode_base64(encoded, 16), bytes_of(text)) << encoded;
  }
  EXPECT_EQ(encode_base64(bytes_of("fo")), "Zm8=");
}

TEST(Base64, RefusesAnythingButPaddedStandardText) {
  for (const std::string bad : {"Zm8", "Zm8=\n", " Zm8=", "Zm-_", "Zm8=Zm8=", "@@@@"}) {
    EXPECT_FALSE(decode_base64(bad, 16).has_value()) << bad;
  }
  EXPECT_TRUE(decode_base64("Zm9v", 3).has_value());
  EXPECT_FALSE(decode_base64("Zm9v", 2).has_value());  // more than the caller takes
}

}  // namespace
}  // namespace corvane
