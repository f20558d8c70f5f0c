/*
 * Parses a date-time in one pass from left to right and formats the result for display.
 * parse_rfc3339 moves a Reader over the text, and each step either consumes what it expects or
 * ends the parse with an error text. Ranges are checked as the fields are read, the day against
 * its month once year and month are known, and leftover text is refused last.
 */
#include "core/update/rfc3339.hpp"

#include <cstdio>
#include <optional>

namespace corvane {

namespace {

// The longest valid text is 35 characters; anything much longer is refused
// before it is looked at.
constexpr std::size_t max_text_length = 64;
constexpr std::size_t max_fraction_digits = 9;

// Century years need the 400 rule: 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1..12, because it indexes the table unchecked; parse_rfc3339 calls
// this only after its range check.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Cursor over the text. A failed digits or literal leaves pos_ where it was, and pos_ must not
// pass the end, or the subtraction in digits would wrap around.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // Gives '\0' at the end, so callers can compare the next character without testing for the end
  // first.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  // Has no bounds check: call it only after peek has matched a real character.
  void skip() { ++pos_; }

  // Exactly `count` digits; -1 when they are not there.
  int digits(std::size_t count) {
    if (text_.size() - pos_ < count) return -1;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  bool literal(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string Rfc3339Time::display_text() const {
  char text[64];
  // The sign is printed separately, since dividing a negative offset would give negative hours and
  // minutes: -330 becomes 330, then "-05:30".
  const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s%s %c%02d:%02d", year, month, day,
                hour, minute, second, fraction.empty() ? "" : ".", fraction.c_str(),
                offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

Result<Rfc3339Time, std::string> parse_rfc3339(std::string_view text) {
  if (text.size() > max_text_length) return fail(std::string("the text is too long for a date-time"));
  Reader in(text);
  Rfc3339Time t;

  // Returns an error text, or nothing on success, so the || chains below stop at the first failure
  // and leave its text in `error`.
  auto field = [&](int& out, std::size_t count, const char* name, int low, int high)
      -> std::optional<std::string> {
    out = in.digits(count);
    if (out < 0) return std::string("expected ") + (count == 4 ? "four" : "two") + " digits for the " + name;
    if (out < low || out > high) return std::string("the ") + name + " is out of range";
    return std::nullopt;
  };
  auto separator = [&](char c, const char* where) -> std::optional<std::string> {
    if (in.literal(c)) return std::nullopt;
    return std::string("expected '") + c + "' " + where;
  };

  std::optional<std::string> error;
  if ((error = field(t.year, 4, "year", 0, 9999)) || (error = separator('-', "after the year")) ||
      (error = field(t.month, 2, "month", 1, 12)) || (error = separator('-', "after the month")) ||
      (error = field(t.day, 2, "day", 1, 31))) {
    return fail(std::move(*error));
  }
  // 2023-02-29 passes the 1..31 check above but fails here, as February 2023 has 28 days.
  if (t.day > days_in_month(t.year, t.month)) return fail(std::string("the day is out of range for the month"));
  if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') {
    return fail(std::string("expected 'T' between the date and the time"));
  }
  in.skip();
  if ((error = field(t.hour, 2, "hour", 0, 23)) || (error = separator(':', "after the hour")) ||
      (error = field(t.minute, 2, "minute", 0, 59)) || (error = separator(':', "after the minute")) ||
      (error = field(t.second, 2, "second", 0, 60))) {
    return fail(std::move(*error));
  }
  if (in.literal('.')) {
    while (in.peek() >= '0' && in.peek() <= '9') {
      // Tested before appending, so nine digits pass and a tenth is refused.
      if (t.fraction.size() == max_fraction_digits) {
        return fail(std::string("more than nine digits in the fraction of a second"));
      }
      t.fraction += in.peek();
      in.skip();
    }
    if (t.fraction.empty()) return fail(std::string("expected digits after the decimal point"));
  }

  if (in.literal('Z') || in.literal('z')) {
    t.offset_minutes = 0;
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool west = in.peek() == '-';
    in.skip();
    int hours = 0, minutes = 0;
    if ((error = field(hours, 2, "offset hour", 0, 23)) || (error = separator(':', "in the UTC offset")) ||
        (error = field(minutes, 2, "offset minute", 0, 59))) {
      return fail(std::move(*error));
    }
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    t.offset_minutes = (west ? -1 : 1) * (hours * 60 + minutes);
  } else {
    return fail(std::string("expected a UTC offset ('Z' or +HH:MM) after the time"));
  }
  if (!in.at_end()) return fail(std::string("unexpected text after the UTC offset"));
  return t;
}

}  // namespace corvane
