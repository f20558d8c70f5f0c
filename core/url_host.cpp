// Hosts of the URL parser: domains (through ICU's UTS #46 processing),
// IPv4 and IPv6 addresses, opaque hosts.

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "core/text.hpp"
#include "core/url_internal.hpp"

namespace corvane {

using namespace url_detail;

namespace {

// Turns the host part of a URL into its stored text or an error. parse_host picks the route:
// brackets mean IPv6, an opaque host is only checked and percent-encoded, and the rest is
// percent-decoded and given to domain_to_ascii, which lowercases ASCII names and sends others
// through ICU. The IPv4 test runs on that result, so digits that become ASCII on the way count
// too. Addresses are parsed to numbers and written out anew, so different spellings of one address
// end up equal.
UrlError error(UrlErrorKind kind) { return UrlError{kind}; }

constexpr ByteSet kForbiddenHostCodePoints = ByteSet().with_range(0x00, 0x00).with("\t\n\r #/:<>?@[\\]^|");
// Also refuses "%" and the control bytes. Domains are checked after percent-decoding, so a "%"
// still present is no longer an escape.
constexpr ByteSet kForbiddenDomainCodePoints =
    kForbiddenHostCodePoints.with_range(0x00, 0x1F).with("%\x7F");

bool contains_any(std::string_view s, const ByteSet& set) {
  for (char c : s) {
    if (set.contains(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass this test without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The caller must have checked that c is a hex digit; anything else gives a meaningless number.
// "F" gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}


// --- IPv4 -------------------------------------------------------------------

// Values beyond 32 bits are all alike to the callers: they fail.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;

// IPv4 number parser: decimal, 0x hex or 0 octal; "0x" alone is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is an error, so "1..2" is not read as an address.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // The size test keeps a lone "0" decimal. "010" is 8, and "08" fails because 8 is no octal
    // digit.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const bool valid = radix == 16 ? is_ascii_hex_digit(c)
                                   : (is_ascii_digit(c) && unsigned(c - '0') < radix);
    if (!valid) return std::nullopt;
    // Capped at each step, so value stays at or below 2^32 and the next multiplication fits in 64
    // bits however many digits follow.
    value = std::min(value * radix + unsigned(hex_value(c)), kTooBig);
  }
  return value;
}

// Decides whether a host has to be an IPv4 address, by its last part and ignoring one final dot:
// "a.1" and "a.0x1" do, "1.a" doesn't. The digit test isn't covered by parse_ipv4_number: "a.09"
// is invalid octal, yet it must count as a number here so that the host fails instead of passing
// as a domain.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    if (count == numbers.size()) return std::nullopt;  // more than four parts
    auto number = parse_ipv4_number(s.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave, 5 - count of them. For "1.256" count is 2,
  // the limit is 2^24, and the address is 1.0.1.0.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Fills address from the left and only notes where "::" stood. The pieces after it are moved to
// the end once their number is known. Any malformed input gives nullopt.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The increment reserves one zero piece for "::", so at most seven pieces can be written
    // beside it.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // With two "::" the length of each gap would be open, so a second one fails.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + unsigned(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number, so they are read again as
      // decimal.
      p -= length;
      // The address needs two pieces, so 6 is the last index at which it can start.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = unsigned(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // Refuses leading zeros: "0" passes, "01" fails at its second digit.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192.168 gives 192 * 256 + 168 = 0xC0A8. The index therefore
        // moves on only after the second and fourth.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon can't end the address. "1::" passes, since another colon follows the first.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // "1::2:3" has left 1,0,2,3 in address with compress at 2, so swaps is 2: the 3 goes to index
    // 7, the 2 to index 6, and zeros come back in their place.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 and asking for more keeps a single zero piece written out and lets the earlier
  // of two equal runs win: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written its colon, so one more makes "::". Only a run
      // at the start needs both.
      out += i == 0 ? "::" : ":";
      // One less than the run, because the loop's own ++i still follows.
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Drops leading zeros, but the last digit is written regardless, so a zero piece prints as
      // "0" and 0x00A0 as "a0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Opaque hosts -----------------------------------------------------------

Result<std::string, UrlError> parse_opaque_host(std::string_view input) {
  // "%" is not in this set, and opaque hosts aren't percent-decoded, so an escape doesn't fail
  // here.
  if (contains_any(input, kForbiddenHostCodePoints)) {
    return fail(error(UrlErrorKind::InvalidDomainCharacter));
  }
  std::string out;
  append_percent_encoded(out, input, kC0ControlSet);
  return out;
}

// --- Domains ----------------------------------------------------------------

// ICU 72 follows Unicode 15.0's IDNA mapping table. These code points changed
// status in later revisions that the URL Standard follows; applying them
// before ICU gives the current results. UTF-8 spellings, replacement may be
// empty (the code point is now ignored).
struct IdnaUpdate {
  std::string_view from;
  std::string_view to;
};
constexpr IdnaUpdate kIdnaUpdates[] = {
    {"\xE1\xBA\x9E", "\xC3\x9F"},          // U+1E9E capital sharp s -> U+00DF, not "ss"
    {"\xD3\x80", "\xD3\x8F"},              // U+04C0 palochka -> U+04CF
    {"\xE2\x86\x83", "\xE2\x86\x84"},      // U+2183 reversed C -> U+2184
    {"\xF0\xAF\xA1\xA8", "\xE3\x9B\xBC"},  // U+2F868 compatibility ideograph -> U+36FC
    {"\xE1\xA0\x8E", ""},                  // U+180E Mongolian vowel separator: ignored
    {"\xE2\x81\xAA", ""},                  // U+206A..U+206F deprecated format characters: ignored
    {"\xE2\x81\xAB", ""},
    {"\xE2\x81\xAC", ""},
    {"\xE2\x81\xAD", ""},
    {"\xE2\x81\xAE", ""},
    {"\xE2\x81\xAF", ""},
};

std::string apply_idna_updates(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    const IdnaUpdate* match = nullptr;
    // Each spelling in the table starts with a byte of 0xC0 or more, so ASCII and UTF-8
    // continuation bytes skip the search.
    if (static_cast<unsigned char>(domain[i]) >= 0xC0) {
      for (const IdnaUpdate& update : kIdnaUpdates) {
        if (domain.substr(i, update.from.size()) == update.from) {
          match = &update;
          break;
        }
      }
    }
    if (match != nullptr) {
      out += match->to;
      i += match->from.size();
    } else {
      out += domain[i++];
    }
  }
  return out;
}

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the URL Standard's options. CheckHyphens and
// VerifyDnsLength are off unless strict; ICU always checks them, so their
// error bits are dropped then.
Result<std::string, UrlError> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const std::string input = apply_idna_updates(domain);
  // ICU takes lengths as int32_t. A quarter of its range leaves room for the output buffer of
  // twice the input plus 16.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return fail(error(UrlErrorKind::IdnaError));
  }
  std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  if (be_strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, UidnaCloser> idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status)) return fail(error(UrlErrorKind::IdnaError));

  std::string out(input.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna.get(), input.data(), static_cast<int32_t>(input.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
  };
  int32_t length = convert();
  // ICU returns the length it needs along with this status. The status must be cleared before the
  // second call, as ICU functions do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.resize(static_cast<std::size_t>(length));
    length = convert();
  }
  if (U_FAILURE(status)) return fail(error(UrlErrorKind::IdnaError));

  // Faults in the name itself show up here and not in status, so both have to be tested.
  std::uint32_t errors = info.errors;
  if (!be_strict) {
    errors &= ~std::uint32_t{UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4};
  }
  if (errors != 0) return fail(error(UrlErrorKind::IdnaError));
  // Cuts off the unused rest of the buffer, which would otherwise stay in the host as NUL bytes.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must be present: "%4" at the end and "%zz" are copied as they stand.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      // Skips the digits, so output is never decoded twice: "%2541" gives "%41".
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

Result<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // ASCII input is only lowercased, whatever ToASCII would say about
    // "xn--" labels: browsers have always accepted them.
    result = ascii_lower(domain);
  } else {
    auto converted = uts46_to_ascii(domain, be_strict);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  // A non-empty domain can end up empty, for example one made only of code points that are
  // ignored.
  if (result.empty()) return fail(error(UrlErrorKind::IdnaError));
  // Tested on the result because decoding and mapping can bring in delimiters: "a%2Fb" arrives
  // here as "a/b" and fails.
  if (contains_any(result, kForbiddenDomainCodePoints)) {
    return fail(error(UrlErrorKind::InvalidDomainCharacter));
  }
  return result;
}

namespace url_detail {

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(error(UrlErrorKind::InvalidIpv6Address));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(error(UrlErrorKind::InvalidIpv6Address));
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input, false)
                                                          : domain_to_ascii(percent_decode(input), false);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return fail(error(UrlErrorKind::InvalidIpv4Address));
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace url_detail
}  // namespace corvane
