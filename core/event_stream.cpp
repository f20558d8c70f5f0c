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

void EventStreamReader::Block::add_line(std::string_view line, bool known_utf8) {
  // Field names are ASCII, so they are matched before decoding. Trimming
  // before decoding gives the same name: invalid bytes are never white space.
  if (line.starts_with("data:")) {
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);  // one space only
    if (has_data_) data_.push_back('\n');
    if (known_utf8) {
      data_.append(line);
    } else {
      append_utf8_lossy(data_, line);
    }
    has_data_ = true;
  } else if (line.starts_with("event:")) {
    const std::string_view name = trim(line.substr(6));
    if (known_utf8) {
      event_.assign(name);
    } else {
      event_.clear();
      append_utf8_lossy(event_, name);
    }
    named_ = true;
  }
  // Empty lines, comments (":") and every other field are ignored.
}

void EventStreamReader::Block::take(std::vector<StreamEvent>& events) {
  if (has_data_) {
    events.push_back({named_ ? std::move(event_) : std::string("message"), std::move(data_)});
  }
  event_.clear();
  data_.clear();
  named_ = has_data_ = false;
}

std::optional<StreamEvent> EventStreamReader::parse_block(std::string_view bytes) {
  Block block;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    block.add_line(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  std::vector<StreamEvent> event;
  block.take(event);
  if (event.empty()) return std::nullopt;
  return std::move(event.front());
}

// A blank line ends the block. A blank line right at the start of a block
// ends an empty one, which yields nothing, just as the block it would
// otherwise lead would skip it.
void EventStreamReader::end_line(std::string_view line, bool known_utf8,
                                 std::vector<StreamEvent>& events) {
  if (line.empty()) {
    block_.take(events);
    block_bytes_ = 0;
    return;
  }
  block_.add_line(line, known_utf8);
  block_bytes_ += line.size() + 1;
}

std::vector<StreamEvent> EventStreamReader::feed(std::string_view chunk) {
  std::vector<StreamEvent> events;
  if (overflowed_) return events;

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
      end_line(std::string_view(line, lf - line), run_is_utf8, events);
    } else {
      partial_line_.append(line, lf - line);
      end_line(partial_line_, false, events);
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
  }
  return events;
}

std::optional<StreamEvent> EventStreamReader::finish() {
  if (overflowed_) return std::nullopt;
  if (!partial_line_.empty()) block_.add_line(partial_line_);
  partial_line_.clear();
  block_bytes_ = 0;
  std::vector<StreamEvent> last;
  block_.take(last);
  if (last.empty()) return std::nullopt;
  return std::move(last.front());
}

}  // namespace corvane
