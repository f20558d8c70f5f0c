#include "core/event_stream.hpp"

#include <cstring>

#include "core/text.hpp"

namespace corvane {

namespace {

std::string_view rest_after(std::string_view line, std::string_view field) {
  return line.substr(field.size());
}

// Appends the data line, dropping the single leading space.
void add_data_piece(std::string& data, bool first, std::string_view value) {
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (!first) data.push_back('\n');
  data.append(value);
}

}  // namespace

std::vector<StreamEvent> EventStreamReader::feed(std::string_view chunk) {
  std::vector<StreamEvent> events;
  if (overflowed_) return events;
  append_without_cr(chunk);

  const char* base = buffer_.data();
  const std::size_t size = buffer_.size();
  while (scan_ < size) {
    const void* hit = std::memchr(base + scan_, '\n', size - scan_);
    if (!hit) {
      scan_ = size;
      break;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (lf + 1 == size) {
      scan_ = lf;  // the pair may be completed by the next chunk
      break;
    }
    if (base[lf + 1] != '\n') {
      scan_ = lf + 1;
      continue;
    }
    if (auto event = parse_block(std::string_view(base + start_, lf - start_))) {
      events.push_back(std::move(*event));
    }
    start_ = scan_ = lf + 2;
  }

  if (size - start_ > max_pending_bytes) {
    overflowed_ = true;
    std::string().swap(buffer_);
    start_ = scan_ = 0;
    return events;
  }
  compact();
  return events;
}

std::optional<StreamEvent> EventStreamReader::finish() {
  if (overflowed_) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = scan_ = 0;
  if (rest.empty()) return std::nullopt;
  return parse_block(rest);
}

void EventStreamReader::append_without_cr(std::string_view chunk) {
  while (!chunk.empty()) {
    const void* cr = std::memchr(chunk.data(), '\r', chunk.size());
    const std::size_t keep =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data()) : chunk.size();
    buffer_.append(chunk.data(), keep);
    chunk.remove_prefix(cr ? keep + 1 : keep);
  }
}

// Consumed bytes are dropped only once they make up at least half the buffer,
// so each byte is moved a bounded number of times.
void EventStreamReader::compact() {
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
  } else if (start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
  } else {
    return;
  }
  scan_ -= start_;
  start_ = 0;
}

std::optional<StreamEvent> EventStreamReader::parse_block(std::string_view bytes) {
  // Valid UTF-8 (the usual case) is read in place; otherwise a repaired copy.
  std::string repaired;
  std::string_view text = bytes;
  if (!is_utf8(bytes)) {
    repaired = utf8_lossy(bytes);
    text = repaired;
  }

  StreamEvent result{"message", {}};
  bool has_data = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.starts_with("data:")) {
      add_data_piece(result.data, !has_data, rest_after(line, "data:"));
      has_data = true;
    } else if (line.starts_with("event:")) {
      result.event = trim(rest_after(line, "event:"));
    }
    // Empty lines, comments (":") and every other field are ignored.
  }
  if (!has_data) return std::nullopt;
  return result;
}

}  // namespace corvane
