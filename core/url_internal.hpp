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

// A set of ASCII code points to percent-encode; every non-ASCII byte is always
// encoded, which is what each of the standard's sets says about code points
// above U+007E once they are written as UTF-8.
class PercentEncodeSet {
 public:
  static constexpr PercentEncodeSet c0_control() {
    PercentEncodeSet s;
    for (int c = 0; c < 0x20; ++c) s.add(static_cast<unsigned char>(c));
    s.add(0x7F);
    return s;
  }
  constexpr PercentEncodeSet with(std::string_view extra) const {
    PercentEncodeSet s = *this;
    for (char c : extra) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr bool contains(unsigned char c) const {
    return c >= 0x80 || ((bits_[c >> 6] >> (c & 63)) & 1) != 0;
  }

 private:
  constexpr void add(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::uint64_t bits_[2] = {0, 0};
};

inline constexpr PercentEncodeSet kC0ControlSet = PercentEncodeSet::c0_control();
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

// Host parser: the serialised host (domain, dotted IPv4, "[v6]", opaque host).
// `input` is the raw host text between the authority delimiters.
Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace corvane::url_detail
