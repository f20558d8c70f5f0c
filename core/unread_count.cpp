/*
 * Matches the head of a page title against a count in parentheses and gives nothing for a title of
 * another shape.
 */
#include "core/unread_count.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace corvane {

std::optional<std::uint32_t> unread_count_from_title(std::string_view title) {
  // Opening and closing parenthesis, ASCII and full-width (U+FF08, U+FF09).
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kParentheses = {{
      {"(", ")"},
      {"\xEF\xBC\x88", "\xEF\xBC\x89"},
  }};
  const std::string_view text = trim(title);
  for (const auto& [open, close] : kParentheses) {
    if (!text.starts_with(open)) continue;
    std::string_view rest = text.substr(open.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // The title already opened with this parenthesis, so the other pair cannot match and the
    // search ends here.
    if (digits == 0 || digits > max_unread_digits) return std::nullopt;
    std::uint32_t count = 0;
    // Nine digits give at most 999999999, which fits 32 bits; "042" gives 42.
    for (char c : rest.substr(0, digits)) count = count * 10 + static_cast<std::uint32_t>(c - '0');
    rest.remove_prefix(digits);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // The closer must be of the opener's own kind.
    if (!rest.starts_with(close)) return std::nullopt;
    return count;
  }
  return std::nullopt;
}

}  // namespace corvane
