#include "core/event_stream.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Events = std::vector<StreamEvent>;

// Every reader test runs through both ways of taking events: owned values,
// and views handed to a callback.
enum class Path { Vector, Views };

class EventStreamReaderTest : public testing::TestWithParam<Path> {
 protected:
  // One feed() through the path under test. For the views the chunk is a
  // copy that is scribbled over and freed afterwards, so a view that outlives
  // its chunk shows up as wrong text (or as a sanitizer report).
  Events feed(EventStreamReader& reader, std::string_view chunk) {
    if (GetParam() == Path::Vector) return reader.feed(chunk);
    Events events;
    std::string copy(chunk);
    const bool going =
        reader.feed(copy, [&](StreamEventView event) { events.push_back(event.to_event()); });
    EXPECT_EQ(going, !reader.overflowed());
    std::fill(copy.begin(), copy.end(), '#');
    return events;
  }

  std::optional<StreamEvent> finish(EventStreamReader& reader) {
    if (GetParam() == Path::Vector) return reader.finish();
    std::optional<StreamEvent> last;
    reader.finish([&](StreamEventView event) {
      EXPECT_FALSE(last) << "more than one event from finish";
      last = event.to_event();
    });
    return last;
  }

  // Feeds the pieces in order, then finishes.
  Events read_all(const std::vector<std::string_view>& pieces) {
    EventStreamReader reader;
    Events all;
    for (auto piece : pieces) {
      for (auto& event : feed(reader, piece)) all.push_back(std::move(event));
    }
    if (auto last = finish(reader)) all.push_back(std::move(*last));
    return all;
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, EventStreamReaderTest, testing::Values(Path::Vector, Path::Views),
                         [](const auto& info) {
                           return std::string(info.param == Path::Vector ? "Vector" : "Views");
                         });

std::optional<StreamEvent> block(std::string_view text) { return EventStreamReader::parse_block(text); }

TEST(EventStreamBlock, Fields) {
  EXPECT_EQ(block("data: a"), (StreamEvent{"message", "a"}));
  EXPECT_EQ(block("data:a"), (StreamEvent{"message", "a"}));
  EXPECT_EQ(block("data:  a "), (StreamEvent{"message", " a "}));
  EXPECT_EQ(block("event: delta\ndata: {}"), (StreamEvent{"delta", "{}"}));
  EXPECT_EQ(block("data: x\ndata: y"), (StreamEvent{"message", "x\ny"}));
  EXPECT_EQ(block("data:\ndata:"), (StreamEvent{"message", "\n"}));
  EXPECT_EQ(block("event: a\nevent:\u3000b \ndata: 1"), (StreamEvent{"b", "1"}));
  EXPECT_EQ(block("event:\ndata: 1"), (StreamEvent{"", "1"}));
  EXPECT_EQ(block(": comment\nid: 7\nretry: 10\ndata : no\nDATA: no\n data: no\nfoo\ndata: yes"),
            (StreamEvent{"message", "yes"}));
  EXPECT_EQ(block("event: only"), std::nullopt);
  EXPECT_EQ(block("event: a\nevent: b"), std::nullopt);
  EXPECT_EQ(block(": one\n: two"), std::nullopt);
  EXPECT_EQ(block(""), std::nullopt);
  EXPECT_EQ(block("data: \xE4\xB8x"), (StreamEvent{"message", "\uFFFDx"}));
}

TEST_P(EventStreamReaderTest, DeliversOnBlankLineInOrder) {
  EventStreamReader reader;
  EXPECT_EQ(feed(reader, "data: 1\n\nevent: e\ndata: 2\n\ndata: 3"),
            (Events{{"message", "1"}, {"e", "2"}}));
  EXPECT_EQ(feed(reader, "\n"), Events{});
  EXPECT_EQ(feed(reader, "\n"), (Events{{"message", "3"}}));
  EXPECT_EQ(finish(reader), std::nullopt);
}

TEST_P(EventStreamReaderTest, EventSplitOverThreeChunks) {
  EventStreamReader reader;
  EXPECT_EQ(feed(reader, "event: del"), Events{});
  EXPECT_EQ(feed(reader, "ta\ndata: {\"text\":\"中"), Events{});
  EXPECT_EQ(feed(reader, "\"}\n\n"), (Events{{"delta", "{\"text\":\"中\"}"}}));
}

TEST_P(EventStreamReaderTest, CharacterSplitAcrossChunks) {
  // "中" is E4 B8 AD.
  EXPECT_EQ(read_all({"data: \xE4\xB8", "\xAD\n\n"}), (Events{{"message", "中"}}));
}

TEST_P(EventStreamReaderTest, CarriageReturnsDropped) {
  EXPECT_EQ(read_all({"event: a\r\ndata: 1\r\n\r\n"}), read_all({"event: a\ndata: 1\n\n"}));
  // CR split from its LF across chunks.
  EXPECT_EQ(read_all({"data: 1\r", "\n\r", "\n"}), (Events{{"message", "1"}}));
  // A lone CR is no line end.
  EXPECT_EQ(read_all({"data: a\rdata: b\n\n"}), (Events{{"message", "adata: b"}}));
}

TEST_P(EventStreamReaderTest, FinishDeliversUnterminatedEvent) {
  EXPECT_EQ(read_all({"data: 1\n\ndata: last\n"}), (Events{{"message", "1"}, {"message", "last"}}));
  EXPECT_EQ(read_all({"data: 1\n\nevent: no-data"}), (Events{{"message", "1"}}));
  EventStreamReader reader;
  EXPECT_EQ(finish(reader), std::nullopt);
  feed(reader, "data: x");
  EXPECT_TRUE(finish(reader));
  EXPECT_EQ(finish(reader), std::nullopt);
}

TEST_P(EventStreamReaderTest, SameEventsWhereverTheStreamIsCut) {
  const std::string stream =
      ": hello\r\n\r\nevent: delta\r\ndata: {\"text\":\"你好\"}\n\n\n\ndata: a\ndata:  b\n\n"
      "event: done\ndata:\n\nevent: x\n\ndata: \xE4\xB8\n\ndata: 末尾";
  const Events expected = read_all({stream});
  ASSERT_EQ(expected.size(), 5u);
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    const std::string_view s = stream;
    ASSERT_EQ(read_all({s.substr(0, i), s.substr(i)}), expected) << "cut at " << i;
  }
  for (std::size_t i = 0; i <= stream.size(); i += 3) {
    for (std::size_t j = i; j <= stream.size(); j += 2) {
      const std::string_view s = stream;
      ASSERT_EQ(read_all({s.substr(0, i), s.substr(i, j - i), s.substr(j)}), expected)
          << "cuts at " << i << ", " << j;
    }
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(std::string_view(stream).substr(i, 1));
  EXPECT_EQ(read_all(bytes), expected);
}

// The reading rules applied literally: drop every CR, cut the whole stream at
// each first "\n\n", decode each block, then read its lines.
Events reference_read(std::string_view stream) {
  std::string rest;
  for (char ch : stream) {
    if (ch != '\r') rest.push_back(ch);
  }
  const auto parse = [](std::string_view bytes) -> std::optional<StreamEvent> {
    const std::string text = utf8_lossy(bytes);
    StreamEvent event{"message", {}};
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.rfind("event:", 0) == 0) event.event = trim(line.substr(6));
      if (line.rfind("data:", 0) == 0) {
        pieces.push_back(line.substr(line.size() > 5 && line[5] == ' ' ? 6 : 5));
      }
    }
    if (pieces.empty()) return std::nullopt;
    for (std::size_t i = 0; i < pieces.size(); ++i) event.data += (i ? "\n" : "") + pieces[i];
    return event;
  };
  Events events;
  for (std::size_t cut; (cut = rest.find("\n\n")) != std::string::npos;) {
    if (auto event = parse(std::string_view(rest).substr(0, cut))) events.push_back(*event);
    rest.erase(0, cut + 2);
  }
  if (auto event = parse(rest)) events.push_back(*event);
  return events;
}

TEST_P(EventStreamReaderTest, AgreesWithTheLiteralRulesOnRandomStreams) {
  static const std::string_view pieces[] = {
      "data:", "data: ", "event:", "event: ", ":", " ", "\n", "\n", "\n\n", "\r", "\r\n",
      "x", "delta", "\u3000", "中", "\xE4", "\xB8", "\xFF", "id: 1", "DATA:"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) stream += pieces[rng() % std::size(pieces)];
    std::vector<std::string_view> chunks;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = 1 + rng() % 9;
      chunks.push_back(std::string_view(stream).substr(at, size));
      at += size;
    }
    ASSERT_EQ(read_all(chunks), reference_read(stream)) << testing::PrintToString(stream);
  }
}

TEST_P(EventStreamReaderTest, LongStreamOfSmallChunksKeepsEveryEvent) {
  EventStreamReader reader;
  std::size_t count = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string piece = "data: " + std::to_string(i) + "\n\n";
    for (char ch : piece) {
      for (auto& event : feed(reader, std::string_view(&ch, 1))) {
        ASSERT_EQ(event.data, std::to_string(count));
        ++count;
      }
    }
  }
  EXPECT_EQ(count, 20000u);
}

TEST_P(EventStreamReaderTest, OverflowStopsTheReader) {
  EventStreamReader reader;
  const std::string chunk(1 << 20, 'x');
  EXPECT_EQ(feed(reader, "data: before\n\ndata: "), (Events{{"message", "before"}}));
  // 6 bytes pending plus 15 MiB fit; the sixteenth MiB goes past the bound.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(feed(reader, chunk), Events{});
  EXPECT_FALSE(reader.overflowed());
  EXPECT_EQ(feed(reader, chunk), Events{});
  EXPECT_TRUE(reader.overflowed());
  EXPECT_EQ(feed(reader, "\n\ndata: after\n\n"), Events{});
  EXPECT_EQ(finish(reader), std::nullopt);
}

TEST_P(EventStreamReaderTest, ExactlyTheLimitIsAccepted) {
  EventStreamReader reader;
  std::string pending = "data: ";
  pending.resize(EventStreamReader::max_pending_bytes, 'y');
  feed(reader, pending);
  EXPECT_FALSE(reader.overflowed());
  const auto events = feed(reader, "\n\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data.size(), EventStreamReader::max_pending_bytes - 6);
  EXPECT_EQ(events[0].data.find_first_not_of('y'), std::string::npos);
}

TEST_P(EventStreamReaderTest, CompleteEventsInAnOverflowingChunkAreKept) {
  EventStreamReader reader;
  std::string chunk = "data: ok\n\ndata: ";
  chunk.resize(EventStreamReader::max_pending_bytes + 100, 'z');
  EXPECT_EQ(feed(reader, chunk), (Events{{"message", "ok"}}));
  EXPECT_TRUE(reader.overflowed());
}

// The point of the views: a lone valid data line is not copied.
TEST(EventStreamReaderViews, PointIntoTheChunkUnlessJoinedOrRepaired) {
  const std::string chunk = "event: delta\ndata: {}\n\ndata: a\ndata: b\n\ndata: \xFF\n\n";
  const auto in_chunk = [&chunk](std::string_view text) {
    const std::less<const char*> before;
    return !before(text.data(), chunk.data()) &&
           !before(chunk.data() + chunk.size(), text.data() + text.size());
  };
  std::vector<std::pair<bool, bool>> placed;  // event, data
  EventStreamReader reader;
  reader.feed(chunk, [&](StreamEventView event) {
    placed.emplace_back(in_chunk(event.event), in_chunk(event.data));
  });
  EXPECT_EQ(placed, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}, {false, false}}));
}

}  // namespace
}  // namespace corvane
