#include "core/event_stream.hpp"

#include <cstring>

#include "core/text.hpp"

namespace corvane {

namespace {

std::string without_carriage_returns(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size());
  for (const char ch : chunk) {
    if (ch != '\r') out.push_back(ch);
  }
  return out;
}

}  // namespace

void EventStreamReader::Block::add_line(std::string_view line, bool known_utf8, bool lasting) {
  // Field names are ASCII, so they are matched before decoding. Trimming
  // before decoding gives the same name: invalid bytes are never white space.
  if (line.starts_with("data:")) {
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);  // one space only
    if (!has_data_ && lasting && (known_utf8 || is_utf8(line))) {
      data_ = line;
      data_in_place_ = true;
    } else {
      if (!has_data_) {
        data_copy_.clear();
      } else {
        if (data_in_place_) data_copy_.assign(data_);
        data_copy_.push_back('\n');
      }
      if (known_utf8) {
        data_copy_.append(line);
      } else {
        append_utf8_lossy(data_copy_, line);
      }
      data_ = data_copy_;
      data_in_place_ = false;
    }
    has_data_ = true;
  } else if (line.starts_with("event:")) {
    const std::string_view name = trim(line.substr(6));
    if (lasting && (known_utf8 || is_utf8(name))) {
      event_ = name;
      event_in_place_ = true;
    } else {
      event_copy_.clear();
      append_utf8_lossy(event_copy_, name);
      event_ = event_copy_;
      event_in_place_ = false;
    }
  }
  // Empty lines, comments (":") and every other field are ignored.
}

std::optional<StreamEventView> EventStreamReader::Block::event() const {
  if (!has_data_) return std::nullopt;
  return StreamEventView{event_, data_};
}

void EventStreamReader::Block::keep() {
  if (event_in_place_) {
    event_copy_.assign(event_);
    event_ = event_copy_;
    event_in_place_ = false;
  }
  if (data_in_place_) {
    data_copy_.assign(data_);
    data_ = data_copy_;
    data_in_place_ = false;
  }
}

void EventStreamReader::Block::reset() {
  event_ = "message";
  data_ = {};
  has_data_ = event_in_place_ = data_in_place_ = false;
}

std::optional<StreamEvent> EventStreamReader::parse_block(std::string_view bytes) {
  Block block;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    block.add_line(bytes.substr(0, end), false, true);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  if (auto event = block.event()) return event->to_event();
  return std::nullopt;
}

// A blank line ends the block. A blank line right at the start of a block
// ends an empty one, which yields nothing, just as the block it would
// otherwise lead would skip it.
void EventStreamReader::end_line(std::string_view line, bool known_utf8, bool lasting,
                                 EventHandler emit) {
  if (line.empty()) {
    if (auto event = block_.event()) emit(*event);
    block_.reset();
    block_bytes_ = 0;
    return;
  }
  block_.add_line(line, known_utf8, lasting);
  block_bytes_ += line.size() + 1;
}

bool EventStreamReader::feed_views(std::string_view chunk, EventHandler emit) {
  if (overflowed_) return false;

  // The chunk is read in place unless it holds carriage returns.
  std::string cleaned;
  std::string_view bytes = chunk;
  if (std::memchr(chunk.data(), '\r', chunk.size())) {
    cleaned = without_carriage_returns(chunk);
    bytes = cleaned;
  }

  // The complete lines that lie wholly in this chunk are checked as one run,
  // which is much cheaper than line by line. A line feed never falls inside a
  // UTF-8 sequence, so a valid run means valid lines; otherwise each line is
  // decoded on its own.
  // (A chunk without any line feed, the middle of a long line, is not
  // searched backwards at all.)
  const bool has_lf = std::memchr(bytes.data(), '\n', bytes.size()) != nullptr;
  const bool run_is_utf8 = has_lf && is_utf8(bytes.substr(0, bytes.rfind('\n')));

  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* line = begin;
  while (line < end) {
    const auto* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (!lf) break;
    if (partial_line_.empty()) {
      end_line(std::string_view(line, lf - line), run_is_utf8, true, emit);
    } else {
      // The line began in an earlier chunk and is about to be cleared.
      partial_line_.append(line, lf - line);
      end_line(partial_line_, false, false, emit);
      partial_line_.clear();
    }
    line = lf + 1;
  }
  partial_line_.append(line, end - line);

  if (block_bytes_ + partial_line_.size() > max_pending_bytes) {
    overflowed_ = true;
    block_ = Block();
    std::string().swap(partial_line_);
    block_bytes_ = 0;
    return false;
  }
  block_.keep();
  return true;
}

std::vector<StreamEvent> EventStreamReader::feed(std::string_view chunk) {
  std::vector<StreamEvent> events;
  feed(chunk, [&events](StreamEventView event) { events.push_back(event.to_event()); });
  return events;
}

void EventStreamReader::finish_views(EventHandler emit) {
  if (overflowed_) return;
  if (!partial_line_.empty()) block_.add_line(partial_line_, false, true);
  if (auto event = block_.event()) emit(*event);
  block_.reset();
  partial_line_.clear();
  block_bytes_ = 0;
}

std::optional<StreamEvent> EventStreamReader::finish() {
  std::optional<StreamEvent> last;
  finish([&last](StreamEventView event) { last = event.to_event(); });
  return last;
}

}  // namespace corvane
