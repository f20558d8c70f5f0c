#pragma once

// Publication times of update manifests (RFC 3339 date-time, e.g.
// "2026-03-01T09:30:00+08:00"). Read by hand rather than through a date
// library: the grammar is small, the input comes from the network, and a
// strict, bounded reader with plain error texts is easier to trust than a
// lenient general one.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct Rfc3339Time {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;  // second 60 is a leap second
  std::string fraction;                  // digits after the ".", empty when none
  int offset_minutes = 0;                // east of UTC; "Z" is 0

  // "YYYY-MM-DD HH:MM:SS[.fraction] +HH:MM", in the offset as written: the
  // first ten characters are always the calendar date.
  std::string display_text() const;
};

// Accepts exactly the RFC 3339 date-time: "T", "t" or a space between date
// and time, "Z", "z" or "+HH:MM"/"-HH:MM" at the end, at most nine fraction
// digits, real calendar days. Fails with a short English text.
Result<Rfc3339Time, std::string> parse_rfc3339(std::string_view text);

}  // namespace corvane
