#pragma once

// The one way JSON from outside the process is read: server replies, chat
// events, page calls, the settings and window-state files, update manifests.
//
// nlohmann's parser is iterative, but copying, converting, comparing and
// writing a value recurse once per nesting level, so a deeply nested value
// that parses fine overflows the stack wherever it is used next. Nesting is
// therefore bounded here, where the text is read. Nothing real comes close:
// our own formats nest a handful of levels, and server replies a few dozen.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane {

// Arrays and objects deeper than this are refused: a value at depth 256 is
// read, one at depth 257 is not. Each level costs a few hundred bytes of
// stack in the recursive operations, far within a worker thread's stack.
inline constexpr std::size_t max_json_depth = 256;

// Called for every object member name with its depth (1 for the members of
// the outermost object); returning false refuses the whole text.
using JsonKeyCheck = std::function<bool(std::size_t depth, std::string_view name)>;

// Reads exactly one JSON value (surrounding white space allowed). An escaped
// half of a UTF-16 surrogate pair without its other half reads as U+FFFD.
// Fails with a Chinese sentence that never quotes the text: not JSON (with
// the byte position), nesting too deep, or a refused member name.
template <class BasicJson>
Result<BasicJson, std::string> read_json(std::string_view text, const JsonKeyCheck& check_key = {});

// A JSON text found to be exactly one value within the nesting bound, kept
// as text. A reply that is only passed on costs its own size this way, where
// a value read from it would cost many times that.
class JsonText {
 public:
  const std::string& text() const { return text_; }
  std::string release() && { return std::move(text_); }

 private:
  explicit JsonText(std::string text) : text_(std::move(text)) {}
  friend Result<JsonText, std::string> check_json(std::string text);
  std::string text_;
};

// Checks `text` as read_json would read it, without building a value; fails
// with read_json's sentences. Unpaired halves of UTF-16 surrogate pairs in
// escapes become "\ufffd", as read_json reads them.
Result<JsonText, std::string> check_json(std::string text);

extern template Result<nlohmann::json, std::string> read_json(std::string_view, const JsonKeyCheck&);
extern template Result<nlohmann::ordered_json, std::string> read_json(std::string_view,
                                                                     const JsonKeyCheck&);

}  // namespace corvane
