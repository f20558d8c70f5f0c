#include "core/unread_count.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(UnreadCount, FromTheHeadOfATitle) {
  struct Case {
    std::string title;
    std::optional<std::uint32_t> count;
  };
  const Case cases[] = {
      {"(3) 收件箱 - Corvane", 3},
      {"(12)案件", 12},
      {"(0) 收件箱", 0},
      {"(007) leading zeros", 7},
      {"(3)", 3},
      {"(99+) 消息", 99},
      {"（5）全角括号", 5},
      {"（5+）", 5},
      {"  \u3000(4) after white space", 4},
      {"(999999999) nine digits", 999999999u},
      // No count.
      {"", std::nullopt},
      {"收件箱", std::nullopt},
      {"收件箱 (3)", std::nullopt},
      {"Corvane", std::nullopt},
      {"() empty", std::nullopt},
      {"( 3 ) inner spaces", std::nullopt},
      {"(-1) negative", std::nullopt},
      {"(+1) sign first", std::nullopt},
      {"(1.5) fraction", std::nullopt},
      {"(3 unclosed", std::nullopt},
      {"(3", std::nullopt},
      {"(3++)", std::nullopt},
      {"(3]", std::nullopt},
      {"[3] brackets", std::nullopt},
      {"(3） mixed parentheses", std::nullopt},
      {"（3) mixed parentheses", std::nullopt},
      {"(٣) Arabic-Indic digit", std::nullopt},
      {"(３) full-width digit", std::nullopt},
      {"(1234567890) ten digits", std::nullopt},
      {"(99999999999999999999) overflow", std::nullopt},
      {"(•) activity dot", std::nullopt},
      {"\xFF(3) invalid byte first", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unread_count_from_title(c.title), c.count) << c.title;
  }
}

}  // namespace
}  // namespace corvane
