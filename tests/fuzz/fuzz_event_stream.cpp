// The event-stream reader on arbitrary bytes. The first byte seeds where the
// rest is cut into chunks; the events must not depend on the cuts: feeding
// the chunks one by one (zero-copy views, each chunk overwritten after its
// call, so a view that outlives its chunk shows) gives exactly the events of
// feeding the whole body at once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_stream.hpp"

namespace {

using Events = std::vector<corvane::StreamEvent>;

Events whole(std::string_view body) {
  corvane::EventStreamReader reader;
  Events events = reader.feed(body);
  if (auto last = reader.finish()) events.push_back(*last);
  return events;
}

Events chunked(std::string_view body, std::uint8_t seed) {
  corvane::EventStreamReader reader;
  Events events;
  const auto sink = [&](corvane::StreamEventView event) { events.push_back(event.to_event()); };
  std::uint32_t state = seed * 2654435761u + 1;
  while (!body.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>(body.size(), 1 + (state >> 16) % 17);
    std::string chunk(body.substr(0, size));
    reader.feed(chunk, sink);
    chunk.assign(chunk.size(), '#');
    body.remove_prefix(size);
  }
  reader.finish(sink);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (chunked(body, data[0]) != whole(body)) std::abort();
  return 0;
}
