#pragma once

// The unread count a page announces at the head of its title, the way web
// mail and chat pages do when they have no other way to tell: "(3) 收件箱".

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// Leading white space is skipped; then ASCII digits between matching ASCII
// or full-width parentheses, optionally followed by "+" inside them ("(99+)"
// means at least 99, and counts as 99). Whatever follows the closing
// parenthesis is the title proper. Anything else is no count: "( 3 )",
// "(-1)", "(1.5)", "()", "(3", a count in the middle of the title, or more
// than `max_unread_digits` digits (no page means a number that long).
inline constexpr std::size_t max_unread_digits = 9;
std::optional<std::uint32_t> unread_count_from_title(std::string_view title);

}  // namespace corvane
