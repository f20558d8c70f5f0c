#pragma once

// Pieces of the URL parser shared by its translation units (url.cpp,
// url_host.cpp, url_serialize.cpp). Not part of the public interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace corvane::url_detail {

inline constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// A set of bytes, for the percent-encode sets and the forbidden code points.
// The percent-encode sets hold every byte above 0x7E: that is what the
// standard's "all code points greater than U+007E" means for UTF-8 text.
class ByteSet {
 public:
  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet s = *this;
    for (char c : bytes) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr ByteSet with_range(unsigned char first, unsigned char last) const {
    ByteSet s = *this;
    for (unsigned c = first; c <= last; ++c) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr bool contains(unsigned char c) const { return ((bits_[c >> 6] >> (c & 63)) & 1) != 0; }

 private:
  constexpr void add(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::uint64_t bits_[4] = {0, 0, 0, 0};
};

using PercentEncodeSet = ByteSet;
inline constexpr PercentEncodeSet kC0ControlSet = ByteSet().with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
inline constexpr PercentEncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr PercentEncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr PercentEncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr PercentEncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr PercentEncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

// Appends one byte of UTF-8 text, percent-encoded when the set holds it.
inline void append_percent_encoded(std::string& out, unsigned char c, const PercentEncodeSet& set) {
  if (!set.contains(c)) {
    out += static_cast<char>(c);
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(encoded, 3);
}

// The same for a run of text; stretches that need no encoding are copied whole.
inline void append_percent_encoded(std::string& out, std::string_view text, const PercentEncodeSet& set) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (set.contains(c)) {
      out.append(text.data() + start, i - start);
      append_percent_encoded(out, c, set);
      start = i + 1;
    }
  }
  out.append(text.data() + start, text.size() - start);
}

// Host parser: the serialised host (domain, dotted IPv4, "[v6]", opaque host).
// `input` is the raw host text between the authority delimiters.
Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace corvane::url_detail
