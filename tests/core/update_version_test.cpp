// Application versions: what parses, and an order that never lets an equal
// or older version pass for an update.

#include <gtest/gtest.h>

#include <string>

#include "core/update/version.hpp"

namespace corvane {
namespace {

TEST(AppVersion, ParsesSemanticVersionsAfterTrimAndLeadingV) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: no version
  };
  const Case cases[] = {
      {"1.2.0", "1.2.0"},
      {"  v1.2.0\t", "1.2.0"},
      {"vvv1.2.0", "1.2.0"},
      {"\u30001.2.0\u3000", "1.2.0"},  // ideographic space is white space too
      {"0.0.0", "0.0.0"},
      {"1.2.3-rc.1+build.007", "1.2.3-rc.1+build.007"},
      {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
      {"1.0.0+-", "1.0.0+-"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"V1.2.0", nullptr},  // only a lower-case "v" is dropped
      {"1.2", nullptr},
      {"1.2.0.0", nullptr},
      {"01.2.0", nullptr},
      {"1.02.0", nullptr},
      {"1.2.0-01", nullptr},  // pre-release numbers have no leading zeros
      {"1.2.0-", nullptr},
      {"1.2.0-a..b", nullptr},
      {"1.2.0+", nullptr},
      {"1.2.0+a_b", nullptr},
      {"1.2.0 beta", nullptr},
      {"18446744073709551616.0.0", nullptr},
      {"-1.2.0", nullptr},
      {"1.2.x", nullptr},
      {"", nullptr},
      {"v", nullptr},
  };
  for (const auto& c : cases) {
    const auto v = parse_app_version(c.text);
    if (c.normal == nullptr) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_string(), c.normal) << c.text;
    }
  }
  EXPECT_FALSE(parse_app_version("1.0.0-" + std::string(300, 'a')));
}

TEST(AppVersion, OrderIsSemanticVersioningPrecedenceThenBuild) {
  // Each strictly below the next.
  const char* chain[] = {
      "1.0.0-0",        "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha",      "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11",  "1.0.0-rc.1",
      "1.0.0",          "1.0.0+1",       "1.0.0+2",    "1.0.0+10",         "1.0.0+010",
      "1.0.0+a",        "1.0.0+a.1",     "1.0.1",      "1.2.0",            "1.10.0",
      "2.0.0",          "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      const auto a = parse_app_version(chain[i]);
      const auto b = parse_app_version(chain[j]);
      ASSERT_TRUE(a && b) << chain[i] << " " << chain[j];
      EXPECT_LT(*a, *b) << chain[i] << " < " << chain[j];
      EXPECT_GT(*b, *a) << chain[j] << " > " << chain[i];
    }
  }
  EXPECT_EQ(*parse_app_version("v1.2.0+b"), *parse_app_version("1.2.0+b"));
}

}  // namespace
}  // namespace corvane
