/*
 * Pins down how an address is reduced to its origin, with a table of addresses, and how two
 * addresses are then compared by that origin.
 */
#include "app/platform/page_origin.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(PageOrigin, IsTheParsersOriginAndTheHostOfTheWindowsOwnPages) {
  struct Case {
    const char* url;
    // Empty when the address has no origin to compare.
    const char* origin;
  };
  const Case cases[] = {
      {"https://corvane.example/chat?x=1#y", "https://corvane.example"},
      // The default port is no part of the origin, written or not.
      {"https://corvane.example:443/chat", "https://corvane.example"},
      {"https://corvane.example:8443/chat", "https://corvane.example:8443"},
      {"HTTP://LocalHost:80/", "http://localhost"},
      {"blob:https://corvane.example/0b1d", "https://corvane.example"},
      {"corvane://localhost/index.html", "corvane://localhost"},
      {"corvane://localhost:9/index.html", "corvane://localhost:9"},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"file:///tmp/page.html", ""},
      {"corvane:///index.html", ""},
      {"no address", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(page_origin(c.url), c.origin) << c.url;
}

TEST(PageOrigin, SameOnlyWhenBothHaveOneAndItMatches) {
  EXPECT_TRUE(same_origin("https://corvane.example/a", "https://corvane.example:443/b"));
  EXPECT_TRUE(same_origin("corvane://localhost/index.html", "corvane://localhost/app.js"));
  EXPECT_FALSE(same_origin("https://corvane.example/", "http://corvane.example/"));
  // A subdomain is a different origin from its parent domain.
  EXPECT_FALSE(same_origin("https://corvane.example/", "https://a.corvane.example/"));
  EXPECT_FALSE(same_origin("corvane://localhost/", "corvane://other/"));
  // Identical addresses still fail here: both origins are empty, so comparing the strings alone
  // would match them.
  EXPECT_FALSE(same_origin("about:blank", "about:blank"));
  EXPECT_FALSE(same_origin("", ""));
}

}  // namespace
}  // namespace corvane::platform
