#include "app/surface/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/surface/channel.hpp"
#include "app/platform/headless/headless_platform.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ShutdownWaitsForRunningTasksAndDropsQueuedOnes) {
  std::atomic<int> finished{0}, started{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  {
    WorkerPool pool(1);
    pool.post([&] {
      ++started;
      gate.wait();
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
    for (int i = 0; i < 5; ++i) pool.post([&] { ++finished; });
    while (started == 0) std::this_thread::sleep_for(1ms);
    std::thread releaser([&] {
      std::this_thread::sleep_for(20ms);
      release.set_value();
    });
    pool.shutdown();
    releaser.join();
    EXPECT_EQ(finished, 1) << "the running task completed, the queued ones were dropped";
    pool.post([&] { ++finished; });  // after shutdown: never runs
  }
  EXPECT_EQ(finished, 1);
}

TEST(WorkerPool, AThrowingTaskLeavesTheWorkerAlive) {
  WorkerPool pool(1);
  std::promise<int> done;
  pool.post([] { throw std::runtime_error("task failed"); });
  pool.post([&] { done.set_value(7); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

TEST(PageChannel, ConcurrentSendersGetDistinctIndicesHandedOverInOrder) {
  platform::HeadlessPlatform platform;
  auto channel = make_page_channel(platform, "main", 3);
  constexpr int kThreads = 4, kEach = 250;
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) channel->send(Json{{"t", t}, {"i", i}});
      });
    }
  }
  auto messages = platform.channel_messages();
  ASSERT_EQ(messages.size(), std::size_t{kThreads * kEach});
  std::map<int, int> next_per_sender;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    EXPECT_EQ(messages[k].index, k);
    EXPECT_EQ(messages[k].channel_id, 3u);
    // Each sender's own messages keep their order.
    auto message = Json::parse(messages[k].json);
    EXPECT_EQ(message["i"].get<int>(), next_per_sender[message["t"].get<int>()]++);
  }
}

}  // namespace
}  // namespace corvane
