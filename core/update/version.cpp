#include "core/update/version.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace corvane {

namespace {

// Longer texts are not versions anyone publishes; refusing them keeps every
// comparison cheap whatever the manifest holds.
constexpr std::size_t max_version_length = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// "0" or a number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a
// numeric identifier has no leading zeros (build metadata allows them).
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return false;
    }
  }
  return true;
}

// Numeric identifiers by value and below alphanumeric ones, which compare as
// ASCII. Leading zeros (build metadata only) are ignored for the value and
// break a tie last, so that distinct texts never compare equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_num) {
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (auto c = a_value.compare(b_value) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

// Identifier by identifier; when one list is a prefix of the other, the
// shorter sorts first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto as = split_dots(a);
  const auto bs = split_dots(b);
  for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    if (auto c = compare_identifier(as[i], bs[i]); c != 0) return c;
  }
  return as.size() <=> bs.size();
}

}  // namespace

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before the release it leads to.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre_release.empty()) {
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  }
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

std::string AppVersion::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + pre_release;
  if (!build.empty()) text += '+' + build;
  return text;
}

std::optional<AppVersion> parse_app_version(std::string_view text) {
  text = trim(text);
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  if (text.empty() || text.size() > max_version_length) return std::nullopt;

  std::string_view build;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!valid_identifiers(build, false)) return std::nullopt;
  }
  std::string_view pre_release;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (!valid_identifiers(pre_release, true)) return std::nullopt;
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return AppVersion{*major, *minor, *patch, std::string(pre_release), std::string(build)};
}

}  // namespace corvane
