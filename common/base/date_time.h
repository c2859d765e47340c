// Instants in UTC with nanosecond resolution, and their RFC 3339 text forms.
//
// Held as whole seconds since the Unix epoch plus nanoseconds rather than as a
// std::chrono nanosecond count: the latter only spans about 292 years around
// 1970, while the service may send any year from 0 to 9999 and beyond.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo {

struct UtcDateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 .. 999'999'999, or past it for a leap second

  auto operator<=>(const UtcDateTime&) const = default;

  static UtcDateTime now();
  static UtcDateTime from_unix_millis(std::int64_t millis);
  std::int64_t unix_millis() const;  // saturates at the int64 range
};

// Reads an RFC 3339 date and time in the relaxed form the service and the page
// use: a date, "T", "t" or a space, a time with an optional fraction of a
// second (digits past the ninth are ignored), and "Z", "UTC" (any letter case)
// or a numeric offset; blanks are tolerated between the parts. The instant is
// converted to UTC. On failure the result is one of the parser's fixed texts
// ("input contains invalid characters", "premature end of input", ...).
Expected<UtcDateTime, std::string> parse_rfc3339(std::string_view text);

// Writes the instant in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9
// digits only when it is not zero (the fewest that hold it), then `zone`
// ("Z" for records, "+00:00" for log lines). A year outside 0..9999 is written
// with its sign.
std::string format_rfc3339(const UtcDateTime& t, std::string_view zone = "Z");

}  // namespace pelmo
