#pragma once

// Small text helpers shared by every module: trimming, case folding, UTF-8
// checks and cuts. All work on UTF-8 byte strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes characters with the Unicode White_Space property from both ends.
// Invalid UTF-8 bytes are never white space and stop the trim.
std::string_view trim(std::string_view text);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_utf8(std::string_view bytes);

// Decodes the bytes as UTF-8, replacing every maximal ill-formed subpart with
// U+FFFD (the WHATWG/Unicode "best practice" substitution).
std::string utf8_lossy(std::string_view bytes);

// Appends utf8_lossy(bytes) to `out` without a temporary for valid input.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The longest head of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence. For valid UTF-8 the head is valid UTF-8.
std::string_view utf8_head_bytes(std::string_view text, std::size_t max_bytes);

// The head of `text` that holds its first `max_chars` characters (code
// points; every byte that is not a continuation byte starts one).
std::string_view utf8_head_chars(std::string_view text, std::size_t max_chars);

// `text` as a dialog or a notice shows it: at most `max_chars` characters
// on at most `max_lines` lines, "…" in place of what was cut, ill-formed
// UTF-8 replaced. Reads no further than the head it keeps.
std::string shortened(std::string_view text, std::size_t max_chars,
                      std::size_t max_lines = static_cast<std::size_t>(-1));

}  // namespace corvane
