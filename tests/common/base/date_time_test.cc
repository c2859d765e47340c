// The instants' text forms: what the reader takes, how the writer writes it,
// and the fixed texts of a refusal.
#include "common/base/date_time.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// `out` is either the written time or the text of the refusal, so one table serves both outcomes.
TEST(DateTime, IsHeldInUtcAndWrittenWithTheFewestFractionDigits) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Fractions are written with none, three, six or nine digits: ".5" becomes ".500", and digits
  // past the ninth are dropped. Offsets are taken off the clock time, which can change the day:
  // 00:30 at +0100 is 23:30 of the day before. Second 60 is kept and not carried into the next
  // minute, while hour 24 and an offset of 24 hours are out of range.
  const Row rows[] = {
      {"2024-03-10T12:00:00+02:00", "2024-03-10T10:00:00Z"},
      {"2024-03-10T12:00:00.000Z", "2024-03-10T12:00:00Z"},
      {"2024-03-10T12:00:00.5Z", "2024-03-10T12:00:00.500Z"},
      {"2024-03-10T12:00:00.000001Z", "2024-03-10T12:00:00.000001Z"},
      {"2024-03-10T12:00:00.123456789123Z", "2024-03-10T12:00:00.123456789Z"},
      {"2024-03-10 12:00:00 utc", "2024-03-10T12:00:00Z"},
      {"2024-03-10t12:00:00z", "2024-03-10T12:00:00Z"},
      {"2024-03-10T00:30:00+0100", "2024-03-09T23:30:00Z"},
      {"0001-01-01T00:00:00-23:59", "0001-01-01T23:59:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"+12345-06-07T00:00:00Z", "+12345-06-07T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"2024-02-30T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T00:00:00+24:00", "input is out of range"},
      {"2024-01-01T00:00:00+01:60", "input is out of range"},
      {"2024-01-01", "input is not enough for unique date and time"},
      {"2024-01-01T00:00", "premature end of input"},
      {"2024-01-01T00:00:00Z trailing", "trailing input"},
      {"2024-01-01X00:00:00Z", "input contains invalid characters"},
  };
  for (const Row& row : rows) {
    auto t = parse_rfc3339(row.in);
    EXPECT_EQ(t ? format_rfc3339(*t) : t.error(), row.out) << row.in;
  }
  // The second argument takes the place of the final "Z"; the fraction is still padded, from ".25"
  // to ".250".
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-10T12:00:00.25Z"), "+00:00"),
            "2024-03-10T12:00:00.250+00:00");
}

}  // namespace
}  // namespace pelmo
