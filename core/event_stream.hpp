#pragma once

// Incremental reader of a server-sent event stream ("text/event-stream"):
// event blocks separated by a blank line, the "event" and "data" fields and
// comment lines. Works on bytes; text is decoded as UTF-8 only from complete
// lines, so characters split across chunks come out whole. (A line feed never
// lies inside a UTF-8 sequence, so decoding line by line gives the same text
// as decoding the whole block.)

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
  // sends a blank line would otherwise grow memory without end.
  static constexpr std::size_t max_pending_bytes = std::size_t{16} << 20;

  // The events completed by this chunk, in stream order. Carriage returns are
  // dropped wherever they stand. Every byte is looked at once.
  //
  // When the unfinished block grows past max_pending_bytes, the reader stops:
  // overflowed() turns true, its memory is released, and from then on feed()
  // and finish() return nothing. Callers treat that like a body that broke
  // off. Events completed before the overflow are still returned.
  std::vector<StreamEvent> feed(std::string_view chunk);

  // The event left by a body that ended without a final blank line, if it
  // has data. Empties the reader.
  std::optional<StreamEvent> finish();

  bool overflowed() const { return overflowed_; }

  // One block without its terminating blank line; nothing when it carries no
  // data line.
  static std::optional<StreamEvent> parse_block(std::string_view block);

 private:
  // The fields of the block being read, built line by line.
  class Block {
   public:
    // `known_utf8`: the caller has already checked the line's bytes.
    void add_line(std::string_view line, bool known_utf8 = false);
    // Appends the event if the block had data; starts a new block either way.
    void take(std::vector<StreamEvent>& events);

   private:
    std::string event_;
    bool named_ = false;
    std::string data_;
    bool has_data_ = false;
  };

  void end_line(std::string_view line, bool known_utf8, std::vector<StreamEvent>& events);

  Block block_;
  std::string partial_line_;     // bytes after the last line feed, CR-free
  std::size_t block_bytes_ = 0;  // bytes of the block's complete lines
  bool overflowed_ = false;
};

}  // namespace corvane
