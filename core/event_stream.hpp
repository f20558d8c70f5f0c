#pragma once

// Incremental reader of a server-sent event stream ("text/event-stream"):
// event blocks separated by a blank line, the "event" and "data" fields and
// comment lines. Works on bytes; text is decoded as UTF-8 only from complete
// lines, so characters split across chunks come out whole. (A line feed never
// lies inside a UTF-8 sequence, so decoding line by line gives the same text
// as decoding the whole block.)

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane {

struct StreamEvent {
  std::string event;  // "message" when the block names none
  std::string data;   // data lines joined with "\n"

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// An event as the zero-copy feed hands it over: the texts are valid only
// during the call that receives them. They point into the caller's chunk
// where they lie there whole and need no repair, else into the reader.
struct StreamEventView {
  std::string_view event;
  std::string_view data;

  StreamEvent to_event() const { return {std::string(event), std::string(data)}; }
};

class EventStreamReader {
 public:
  // Bytes of an unfinished block the reader will hold. A server that never
  // sends a blank line would otherwise grow memory without end.
  static constexpr std::size_t max_pending_bytes = std::size_t{16} << 20;

  // Hands each event completed by this chunk to `sink`, in stream order,
  // before returning. Carriage returns are dropped wherever they stand.
  // Every byte is looked at once, and an event is copied only when its data
  // spans several lines or chunks or holds invalid UTF-8. The sink must not
  // feed this reader.
  //
  // When the unfinished block grows past max_pending_bytes, the reader stops:
  // overflowed() turns true, its memory is released, and from then on feed()
  // and finish() deliver nothing. Callers treat that like a body that broke
  // off. Events completed before the overflow are still delivered.
  // Returns !overflowed().
  template <std::invocable<StreamEventView> Sink>
  bool feed(std::string_view chunk, Sink&& sink) {
    return feed_views(chunk, EventHandler(sink));
  }

  // The same events as owned values.
  std::vector<StreamEvent> feed(std::string_view chunk);

  // Hands over the event left by a body that ended without a final blank
  // line, if it has data. Empties the reader.
  template <std::invocable<StreamEventView> Sink>
  void finish(Sink&& sink) {
    finish_views(EventHandler(sink));
  }

  std::optional<StreamEvent> finish();

  bool overflowed() const { return overflowed_; }

  // One block without its terminating blank line; nothing when it carries no
  // data line.
  static std::optional<StreamEvent> parse_block(std::string_view block);

 private:
  // A non-owning reference to the caller's sink, so that the reading itself
  // need not be a template.
  class EventHandler {
   public:
    template <class Sink>
    explicit EventHandler(Sink& sink)
        : sink_(const_cast<void*>(static_cast<const void*>(std::addressof(sink)))),
          call_([](void* s, StreamEventView event) { (*static_cast<Sink*>(s))(event); }) {}

    void operator()(StreamEventView event) const { call_(sink_, event); }

   private:
    void* sink_;
    void (*call_)(void*, StreamEventView);
  };

  // The fields of the block being read, built line by line. They point into
  // the chunk being read as long as they can, and are copied only when they
  // must outlive it or be joined or repaired.
  class Block {
   public:
    // `known_utf8`: the caller has already checked the line's bytes.
    // `lasting`: the bytes stay in place until the block is kept or reset.
    void add_line(std::string_view line, bool known_utf8, bool lasting);
    // The event, if the block has data; valid until the block changes.
    std::optional<StreamEventView> event() const;
    // Copies whatever still points into the chunk, which is about to go.
    void keep();
    // Starts a new block; the copy buffers stay for reuse.
    void reset();

   private:
    std::string_view event_ = "message";
    std::string_view data_;
    bool has_data_ = false;
    bool event_in_place_ = false;  // event_ points into the chunk
    bool data_in_place_ = false;   // data_ points into the chunk
    std::string event_copy_;
    std::string data_copy_;
  };

  bool feed_views(std::string_view chunk, EventHandler emit);
  void finish_views(EventHandler emit);
  void end_line(std::string_view line, bool known_utf8, bool lasting, EventHandler emit);

  Block block_;
  std::string partial_line_;     // bytes after the last line feed, CR-free
  std::size_t block_bytes_ = 0;  // bytes of the block's complete lines
  bool overflowed_ = false;
};

}  // namespace corvane
