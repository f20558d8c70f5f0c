#include "app/surface/channel.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/platform/headless/headless_platform.hpp"
#include "core/flow_gate.hpp"

namespace corvane {
namespace {

// Message `n` of a test stream: 25 bytes of JSON text, told apart by `n`.
Json numbered(int n) {
  std::string text = std::to_string(100 + n).substr(1);
  text.resize(17, 'x');
  return Json{{"t", text}};
}

TEST(PageChannel, HandsOverOneBatchAtATimeAndHoldsTheSenderUntilThePageTookIt) {
  // The page takes nothing until the test lets it, one hand-over at a time.
  // 20 messages of 25 bytes wait; the gate closes above 300 bytes waiting
  // or under way, and opens at 100 or less.
  constexpr int kMessages = 20;
  constexpr std::size_t kSize = 25;
  struct Case {
    const char* name;
    std::size_t batch_messages;
    std::size_t batch_bytes;
    std::size_t batch;  // messages in each hand-over
  };
  const Case cases[] = {
      {"cut by count", 4, 1024, 4},
      {"cut by size", 100, 60, 2},
      {"a message larger than the size still goes, alone", 100, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HeadlessPlatform platform;
    platform.hold_channel_messages(true);
    auto channel = make_page_channel(platform, "main", 5,
                                     {.batch_messages = c.batch_messages,
                                      .batch_bytes = c.batch_bytes,
                                      .backlog_bytes = 300,
                                      .resume_bytes = 100});
    const auto gate = channel->flow_gate();
    for (int n = 0; n < kMessages; ++n) ASSERT_EQ(to_json_text(numbered(n)).size(), kSize);
    for (int n = 0; n < kMessages; ++n) EXPECT_TRUE(channel->send(numbered(n)));
    bool drained = false;
    channel->when_drained([&] { drained = true; });
    EXPECT_FALSE(gate->is_open());

    // The first message left alone, as it was sent; the rest waited for it.
    std::size_t handed = 1;
    for (;;) {
      // Nothing more leaves before the page has taken the hand-over under way.
      ASSERT_EQ(platform.channel_messages().size(), handed);
      EXPECT_FALSE(drained);
      ASSERT_EQ(platform.release_channel_messages(), 1u);
      const std::size_t waiting = (kMessages - handed) * kSize;
      EXPECT_EQ(gate->is_open(), waiting <= 100) << handed << " taken";
      if (handed == kMessages) break;
      handed = std::min<std::size_t>(handed + c.batch, kMessages);
    }
    EXPECT_EQ(platform.release_channel_messages(), 0u);
    EXPECT_TRUE(drained);
    const auto messages = platform.channel_messages();
    ASSERT_EQ(messages.size(), std::size_t{kMessages});
    for (int n = 0; n < kMessages; ++n) {
      EXPECT_EQ(messages[n].channel_id, 5u);
      EXPECT_EQ(messages[n].index, std::uint64_t(n));
      EXPECT_EQ(messages[n].json, to_json_text(numbered(n)));
    }

    // Sent again to a page that is caught up: a hand-over leaves at once.
    channel->send(numbered(kMessages));
    EXPECT_EQ(platform.channel_messages().size(), std::size_t{kMessages + 1});
    EXPECT_TRUE(gate->is_open());
  }
}

}  // namespace
}  // namespace corvane
