// The find bar's place among the matches: the first match after a search,
// wrapping at either end, nothing before the count.

#include <gtest/gtest.h>

#include "app/platform/find_position.hpp"

namespace corvane::platform {
namespace {

TEST(FindPosition, StepsWrapAndANewSearchStartsAtTheFirst) {
  FindPosition place;
  EXPECT_EQ(place.text(), "");
  place.restart();
  EXPECT_EQ(place.text(), "") << "not counted yet";
  place.counted(3);
  EXPECT_EQ(place.text(), "1/3");
  const struct {
    bool forward;
    const char* shown;
  } steps[] = {{true, "2/3"}, {true, "3/3"}, {true, "1/3"}, {false, "3/3"}, {false, "2/3"}};
  for (const auto& step : steps) {
    step.forward ? place.next() : place.previous();
    EXPECT_EQ(place.text(), step.shown);
  }
  // The page changed under the same text: a smaller count keeps a place inside it.
  place.counted(1);
  EXPECT_EQ(place.text(), "1/1");
  place.restart();
  place.counted(0);
  EXPECT_EQ(place.text(), "无结果");
  place.next();
  place.previous();
  EXPECT_EQ(place.text(), "无结果");
}

}  // namespace
}  // namespace corvane::platform
