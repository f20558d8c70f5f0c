// Throughput of the event-stream reader on chat-like streams, and its
// linearity: bytes per second should not fall as the stream or a single
// event grows.

#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "core/event_stream.hpp"

namespace {

// "event: delta" blocks with JSON text pieces of 5 to 60 characters, about a
// third of them Chinese, and an occasional comment line (keep-alive).
std::string chat_stream(std::size_t bytes) {
  static constexpr std::string_view latin[] = {"the ", "case ", "file ", "court ", "draft ",
                                                "search ", "of ", "and "};
  static constexpr std::string_view chinese[] = {"案件", "检索", "文书", "知识库", "合同",
                                                  "条款", "。", "，"};
  std::mt19937 rng(42);
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    if (rng() % 50 == 0) out += ": keep-alive\n\n";
    std::string text;
    const std::size_t length = 5 + rng() % 56;
    const bool in_chinese = rng() % 3 == 0;
    while (text.size() < length) {
      text += in_chinese ? chinese[rng() % 8] : latin[rng() % 8];
    }
    out += "event: delta\ndata: {\"text\":\"";
    out += text;
    out += "\"}\n\n";
  }
  return out;
}

// The two ways to read: owned events in a vector per chunk, or views handed
// to a callback.
enum class Path { Vector, Views };

void feed_in_chunks(benchmark::State& state, const std::string& stream, std::size_t chunk,
                    Path path) {
  std::size_t events = 0;
  for (auto _ : state) {
    corvane::EventStreamReader reader;
    const auto count = [&events](corvane::StreamEventView event) {
      benchmark::DoNotOptimize(event.data.data());
      ++events;
    };
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::string_view piece = std::string_view(stream).substr(at, chunk);
      if (path == Path::Views) {
        reader.feed(piece, count);
      } else {
        auto out = reader.feed(piece);
        events += out.size();
        benchmark::DoNotOptimize(out.data());
      }
    }
    if (path == Path::Views) {
      reader.finish(count);
    } else {
      benchmark::DoNotOptimize(reader.finish());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// Typical chat streams of growing length, 64 KiB chunks.
void BM_ChatStream(benchmark::State& state, Path path) {
  const std::string stream = chat_stream(static_cast<std::size_t>(state.range(0)));
  feed_in_chunks(state, stream, 64 * 1024, path);
}
BENCHMARK_CAPTURE(BM_ChatStream, vector, Path::Vector)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_ChatStream, views, Path::Views)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20);

// Small network reads: chunk size varies, stream fixed at 4 MiB.
void BM_ChatStreamChunkSize(benchmark::State& state, Path path) {
  static const std::string stream = chat_stream(4 << 20);
  feed_in_chunks(state, stream, static_cast<std::size_t>(state.range(0)), path);
}
BENCHMARK_CAPTURE(BM_ChatStreamChunkSize, vector, Path::Vector)->Arg(64)->Arg(1024)->Arg(16 * 1024);
BENCHMARK_CAPTURE(BM_ChatStreamChunkSize, views, Path::Views)->Arg(64)->Arg(1024)->Arg(16 * 1024);

// One event of growing size arriving in 64 KiB chunks: never rescanned.
void BM_OneLargeEvent(benchmark::State& state, Path path) {
  std::string stream = "event: delta\ndata: ";
  stream.append(static_cast<std::size_t>(state.range(0)), 'x');
  stream += "\n\n";
  feed_in_chunks(state, stream, 64 * 1024, path);
}
BENCHMARK_CAPTURE(BM_OneLargeEvent, vector, Path::Vector)->Arg(1 << 20)->Arg(4 << 20)->Arg(15 << 20);
BENCHMARK_CAPTURE(BM_OneLargeEvent, views, Path::Views)->Arg(1 << 20)->Arg(4 << 20)->Arg(15 << 20);

// Many lines, few blank lines: a long event made of 80-byte data lines.
void BM_ManyLinesPerEvent(benchmark::State& state, Path path) {
  std::string stream;
  const std::string line = "data: " + std::string(73, 'y') + "\n";
  while (stream.size() < static_cast<std::size_t>(state.range(0))) stream += line;
  stream += "\n";
  feed_in_chunks(state, stream, 64 * 1024, path);
}
BENCHMARK_CAPTURE(BM_ManyLinesPerEvent, vector, Path::Vector)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK_CAPTURE(BM_ManyLinesPerEvent, views, Path::Views)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace

BENCHMARK_MAIN();
