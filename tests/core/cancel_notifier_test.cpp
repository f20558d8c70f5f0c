#include "core/cancel_notifier.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CancelNotifier, KeepsOneEarlySignalForTheWaiter) {
  CancelNotifier notifier;
  notifier.notify();
  notifier.notify();  // a second signal adds no second permit
  EXPECT_TRUE(notifier.pending());
  notifier.wait();  // returns at once
  EXPECT_FALSE(notifier.try_take());
}

TEST(CancelNotifier, WakesAWaiterOnAnotherThread) {
  CancelNotifier notifier;
  auto waiter = std::async(std::launch::async, [&] { notifier.wait(); });
  notifier.notify();
  waiter.get();
  EXPECT_FALSE(notifier.pending());
}

TEST(CancelNotifier, WatchRunsOnSignalOrAtOnceAndNeverAfterItsEnd) {
  CancelNotifier notifier;
  int woken = 0;
  {
    auto watch = notifier.watch([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    notifier.notify();
    EXPECT_EQ(woken, 1);
  }
  auto late = notifier.watch([&] { ++woken; });  // the signal came first
  EXPECT_EQ(woken, 2);

  CancelNotifier other;
  { auto gone = other.watch([&] { ++woken; }); }
  other.notify();
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace corvane
