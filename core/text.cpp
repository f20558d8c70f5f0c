#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the leading run of ASCII bytes; eight at a time.
std::size_t ascii_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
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
    i += ascii_prefix(bytes.data() + i, n - i);
    if (i == n) break;
    // U8_NEXT works on int32 offsets; step through a bounded window.
    const auto window = static_cast<std::int32_t>(n - i < 4 ? n - i : 4);
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, window, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(j);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = ascii_prefix(bytes.data() + i, n - i);
    out.append(bytes.data() + i, run);
    i += run;
    if (i == n) break;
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
  return out;
}

}  // namespace corvane
