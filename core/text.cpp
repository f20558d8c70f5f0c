#include "core/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the leading run of ASCII bytes; eight at a time.
std::size_t ascii_prefix(const char* p, std::size_t n) {
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (const std::uint64_t high = word & high_bits) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
      break;
    }
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Length of the well-formed multi-byte sequence at p (lead byte >= 0x80),
// or 0 when it is ill-formed. Ranges as in the Unicode Standard, Table 3-7.
std::size_t multibyte_length(const std::uint8_t* p, std::size_t available) {
  const auto in = [](std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; };
  const std::uint8_t b0 = p[0];
  if (in(b0, 0xC2, 0xDF)) return available >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    if (available < 3) return 0;
    const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    if (available < 4) return 0;
    const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = s[begin];
    if (c < 0x80) {
      ++next;
    } else {
      U8_NEXT(s, next, length, c);
    }
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = s[end - 1];
    if (c < 0x80) {
      --prev;
    } else {
      U8_PREV(s, begin, prev, c);
    }
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i += ascii_prefix(bytes.data() + i, n - i);
      continue;
    }
    // Runs of CJK text: three-byte sequences outside the surrogate range.
    while (i + 3 <= n && s[i] >= 0xE1 && s[i] <= 0xEC && (s[i + 1] & 0xC0) == 0x80 &&
           (s[i + 2] & 0xC0) == 0x80) {
      i += 3;
    }
    if (i == n || s[i] < 0x80) continue;
    const std::size_t length = multibyte_length(s + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n + 8);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = ascii_prefix(bytes.data() + i, n - i);
    out.append(bytes.data() + i, run);
    i += run;
    if (i == n) break;
    // U8_NEXT steps over exactly one maximal ill-formed subpart.
    const auto window = static_cast<std::int32_t>(n - i < 4 ? n - i : 4);
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, window, c);
    if (c < 0) {
      out.append(replacement_character);
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(j));
    }
    i += static_cast<std::size_t>(j);
  }
}

namespace {

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string_view utf8_head_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // The byte at the cut starts the first character left out; continuation
  // bytes before it belong to a character that would be split.
  while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view utf8_head_chars(std::string_view text, std::size_t max_chars) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_utf8_continuation(text[at])) continue;
    if (characters++ == max_chars) return text.substr(0, at);
  }
  return text;
}

std::string shortened(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::size_t characters = 0;
  std::size_t lines = 1;
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    if (is_utf8_continuation(text[at])) continue;
    if (characters++ == max_chars) break;
    if (text[at] == '\n' && lines++ == max_lines) break;
  }
  if (at == text.size()) return utf8_lossy(text);
  return utf8_lossy(text.substr(0, at)) + "…";
}

}  // namespace corvane
