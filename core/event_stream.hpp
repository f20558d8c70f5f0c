#pragma once

// Incremental reader of a server-sent event stream ("text/event-stream"):
// event blocks separated by a blank line, the "event" and "data" fields and
// comment lines. Works on bytes; a block is decoded as UTF-8 only once it is
// complete, so characters split across chunks come out whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct StreamEvent {
  std::string event;  // "message" when the block names none
  std::string data;   // data lines joined with "\n"

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

class EventStreamReader {
 public:
  // Bytes of an unfinished block the reader will hold. A server that never
  // sends a blank line would otherwise grow the buffer without end.
  static constexpr std::size_t max_pending_bytes = std::size_t{16} << 20;

  // The events completed by this chunk, in stream order. Carriage returns are
  // dropped wherever they stand.
  //
  // When the unfinished rest grows past max_pending_bytes, the reader stops:
  // overflowed() turns true, the buffer is released, and from then on feed()
  // and finish() return nothing. Callers treat that like a body that broke
  // off. Events completed before the overflow are still returned.
  std::vector<StreamEvent> feed(std::string_view chunk);

  // The event left in the buffer by a body that ended without a final blank
  // line, if it has data. Empties the buffer.
  std::optional<StreamEvent> finish();

  bool overflowed() const { return overflowed_; }

  // One block without its terminating blank line; nothing when it carries no
  // data line.
  static std::optional<StreamEvent> parse_block(std::string_view block);

 private:
  void append_without_cr(std::string_view chunk);
  void compact();

  std::string buffer_;
  std::size_t start_ = 0;  // first byte of the unfinished block
  std::size_t scan_ = 0;   // bytes before this are known to hold no "\n\n"
  bool overflowed_ = false;
};

}  // namespace corvane
