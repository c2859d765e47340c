/*
 * Turns RFC 3339 text into a UTC instant and back, and converts instants to and from Unix
 * milliseconds. Parsing is a chain of small scanners that each take a piece off the front of the
 * same view and, on failure, leave a fixed text in a shared Failure. Ranges are checked once the
 * whole text has been read, and only then does the day arithmetic run, since its helpers rely on
 * valid months and days. Formatting walks the other way, from seconds to days to a calendar date.
 */
#include "common/base/date_time.h"

#include <array>
#include <chrono>
#include <limits>

namespace pelmo {
namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kNotEnough = "input is not enough for unique date and time";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

// Years the parser accepts; others are out of range.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space as the parser skips it between parts (ASCII and the common
// Unicode spaces written in UTF-8 are both tolerated).
std::string_view trim_left(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    // Plain char may be signed, so the byte is made unsigned before it is compared with values
    // such as 0xc2.
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      s.remove_prefix(1);
      continue;
    }
    // U+0085, U+00A0
    if (c == 0xc2 && s.size() >= 2 &&
        (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xa0)) {
      s.remove_prefix(2);
      continue;
    }
    // U+1680
    if (c == 0xe1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9a &&
        static_cast<unsigned char>(s[2]) == 0x80) {
      s.remove_prefix(3);
      continue;
    }
    // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
    if (c == 0xe2 && s.size() >= 3) {
      unsigned char c1 = static_cast<unsigned char>(s[1]);
      unsigned char c2 = static_cast<unsigned char>(s[2]);
      if ((c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) ||
          (c1 == 0x81 && c2 == 0x9f)) {
        s.remove_prefix(3);
        continue;
      }
    }
    // U+3000
    if (c == 0xe3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) == 0x80) {
      s.remove_prefix(3);
      continue;
    }
    return s;
  }
}

// Holds a view, not a copy; the scanners point it only at the constants above, which live as long
// as the program.
struct Failure {
  std::string_view text;
};

// Scans between `min` and `max` decimal digits.
bool scan_number(std::string_view& s, std::size_t min, std::size_t max, std::int64_t& out,
                 Failure& f) {
  // With input shorter than the minimum the complaint is about length, even if what is there is
  // not a digit.
  if (s.size() < min) {
    f.text = kTooShort;
    return false;
  }
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    char c = s[i];
    if (!is_digit(c)) {
      // A non-digit is an error only before the minimum is reached; after that it ends the number
      // and stays in the view for the next scanner.
      if (i < min) {
        f.text = kInvalid;
        return false;
      }
      break;
    }
    // Tests before multiplying, so n * 10 + digit cannot overflow. This matters for a signed year,
    // whose digits have no upper count; the other fields stop at nine digits or fewer.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
      f.text = kOutOfRange;
      return false;
    }
    n = n * 10 + (c - '0');
  }
  // The view and the result change only on success.
  s.remove_prefix(i);
  out = n;
  return true;
}

// A numeric field: leading blanks skipped; the year alone may carry a sign,
// and only then more than four digits.
bool numeric(std::string_view& s, std::size_t width, bool is_signed, std::int64_t& out,
             Failure& f) {
  s = trim_left(s);
  if (is_signed && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    bool negative = s[0] == '-';
    s.remove_prefix(1);
    if (!scan_number(s, 1, std::numeric_limits<std::size_t>::max(), out, f)) return false;
    // Cannot overflow, as the scanned number lies between 0 and the int64 maximum.
    if (negative) out = -out;
    return true;
  }
  // The width is a maximum, so "5" is read as well as "05". An unsigned year of five digits leaves
  // its last one behind, where the following '-' is then found missing.
  return scan_number(s, 1, width, out, f);
}

bool literal(std::string_view& s, char c, Failure& f) {
  if (s.empty()) {
    f.text = kTooShort;
    return false;
  }
  if (s[0] != c) {
    f.text = kInvalid;
    return false;
  }
  s.remove_prefix(1);
  return true;
}

// Checks only the length and hands back raw characters; the caller decides whether they are
// digits. So "+5" ends prematurely, while "+5x" is invalid.
bool two_digits(std::string_view s, int& a, int& b, Failure& f) {
  if (s.size() < 2) {
    f.text = kTooShort;
    return false;
  }
  a = s[0];
  b = s[1];
  return true;
}

// "Z", "UTC" (any case) or a signed hours-and-minutes offset whose colon may
// be replaced or surrounded by blanks.
bool zone_offset(std::string_view& s, std::int64_t& offset_seconds, Failure& f) {
  s = trim_left(s);
  if (s.empty()) {
    f.text = kTooShort;
    return false;
  }
  if (s[0] == 'z' || s[0] == 'Z') {
    s.remove_prefix(1);
    offset_seconds = 0;
    return true;
  }
  if (s[0] == 'u' || s[0] == 'U') {
    // Setting bit 32 folds an ASCII capital onto its small letter, so one comparison covers both
    // cases.
    if (s.size() >= 3 && (s[1] | 32) == 't' && (s[2] | 32) == 'c') {
      s.remove_prefix(3);
      offset_seconds = 0;
      return true;
    }
    f.text = kInvalid;
    return false;
  }
  bool negative;
  if (s[0] == '+') {
    negative = false;
  } else if (s[0] == '-') {
    negative = true;
  } else {
    f.text = kInvalid;
    return false;
  }
  s.remove_prefix(1);
  int h1, h2;
  if (!two_digits(s, h1, h2, f)) return false;
  if (!is_digit(static_cast<char>(h1)) || !is_digit(static_cast<char>(h2))) {
    f.text = kInvalid;
    return false;
  }
  // May reach 99 here; parse_rfc3339 refuses an offset of a day or more once the rest has been
  // read.
  int hours = (h1 - '0') * 10 + (h2 - '0');
  s.remove_prefix(2);
  // Takes any run of colons and blanks, including none, so "+0530", "+05:30" and "+05 : 30" all
  // give 19800 seconds.
  while (!s.empty() && (s[0] == ':' || s[0] == ' ' || (s[0] >= 0x09 && s[0] <= 0x0d))) {
    s.remove_prefix(1);
  }
  int m1, m2;
  if (!two_digits(s, m1, m2, f)) return false;
  int minutes;
  if (m1 >= '0' && m1 <= '5' && is_digit(static_cast<char>(m2))) {
    minutes = (m1 - '0') * 10 + (m2 - '0');
  } else if (m1 >= '6' && m1 <= '9' && is_digit(static_cast<char>(m2))) {
    f.text = kOutOfRange;
    return false;
  } else {
    f.text = kInvalid;
    return false;
  }
  s.remove_prefix(2);
  std::int64_t total = hours * 3600 + minutes * 60;
  // The sign covers the minutes too: "-05:30" is -19800, not -5 hours plus 30 minutes.
  offset_seconds = negative ? -total : total;
  return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 within it, so the
  // unsigned values below never start negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February 11; the formula gives the days before each month. For 1 January
  // 1970 it yields 306, the day of the era is 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March start: January and February go back to the following calendar year.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

Expected<UtcDateTime, std::string> parse_rfc3339(std::string_view s) {
  Failure f;
  auto fail = [&]() { return unexpected(std::string(f.text)); };
  // Only the fraction is optional, so only nanos needs a starting value; the others are set by a
  // scanner or the function has returned.
  std::int64_t year, month, day, hour, minute, second, nanos = 0, offset;

  // Date: year, blanks, "-", month, blanks, "-", day.
  if (!numeric(s, 4, true, year, f)) return fail();
  s = trim_left(s);
  if (!literal(s, '-', f)) return fail();
  if (!numeric(s, 2, false, month, f)) return fail();
  s = trim_left(s);
  if (!literal(s, '-', f)) return fail();
  if (!numeric(s, 2, false, day, f)) return fail();

  // The separator must follow the day directly.
  if (s.empty()) return unexpected(std::string(kNotEnough));
  if (s[0] != 'T' && s[0] != 't' && s[0] != ' ') return unexpected(std::string(kInvalid));
  s.remove_prefix(1);

  // Time: hours, blanks, ":", minutes, blanks, ":", seconds, fraction.
  if (!numeric(s, 2, false, hour, f)) return fail();
  s = trim_left(s);
  if (!literal(s, ':', f)) return fail();
  if (!numeric(s, 2, false, minute, f)) return fail();
  s = trim_left(s);
  if (!literal(s, ':', f)) return fail();
  if (!numeric(s, 2, false, second, f)) return fail();
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    std::string_view before = s;
    std::int64_t v;
    if (!scan_number(s, 1, 9, v, f)) return fail();
    static constexpr std::array<std::int64_t, 10> kScale = {
        0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    // Scales by the number of digits read, not by the value: ".25" is 25 with two digits, times
    // 10000000, or 250000000 ns.
    nanos = v * kScale[before.size() - s.size()];
    while (!s.empty() && is_digit(s[0])) s.remove_prefix(1);  // past the ninth digit
  }
  s = trim_left(s);
  if (!zone_offset(s, offset, f)) return fail();
  s = trim_left(s);
  if (!s.empty()) return unexpected(std::string(kTooLong));

  // Field ranges, then the calendar.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 60) {
    return unexpected(std::string(kOutOfRange));
  }
  // Needs the month check above to have passed.
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return unexpected(std::string(kOutOfRange));
  }
  // A leap second is held as second 59 with a nanosecond count past one
  // second, and written back as second 60.
  if (second == 60) {
    second = 59;
    nanos += 1000000000;
  }
  // "+23:59" (86340) is accepted and "+24:00" (86400) is not.
  if (offset <= -86400 || offset >= 86400) return unexpected(std::string(kOutOfRange));

  std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  UtcDateTime t;
  // Local time minus offset is UTC: 12:00 at +02:00 becomes 10:00. The accepted years keep the
  // product far inside int64.
  t.seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = static_cast<std::uint32_t>(nanos);
  return t;
}

std::string format_rfc3339(const UtcDateTime& t, std::string_view zone) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t rem = t.seconds % 86400;
  // Division truncates towards zero, so times before 1970 are moved to the day before: -1 becomes
  // day -1, second 86399, or 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  auto hour = static_cast<unsigned>(rem / 3600);
  auto minute = static_cast<unsigned>(rem % 3600 / 60);
  auto second = static_cast<unsigned>(rem % 60);
  std::uint32_t nanos = t.nanos;
  if (nanos >= 1000000000) {  // a leap second
    nanos -= 1000000000;
    // Gives 60 for a parsed leap second, because offsets are whole minutes and leave its second at
    // 59.
    second += 1;
  }

  char buf[64];
  char* p = buf;
  // Two digits exactly; the value must be below 100.
  auto put2 = [&](unsigned v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  if (year >= 0 && year <= 9999) {
    auto y = static_cast<unsigned>(year);
    put2(y / 100);
    put2(y % 100);
  } else {
    std::uint64_t mag =
        year < 0 ? static_cast<std::uint64_t>(-year) : static_cast<std::uint64_t>(year);
    *p++ = year < 0 ? '-' : '+';
    char digits[24];
    int n = 0;
    // Yields the lowest digit first, so they are copied out in reverse, after zeros up to four
    // digits: year -5 becomes "-0005".
    do {
      digits[n++] = static_cast<char>('0' + mag % 10);
      mag /= 10;
    } while (mag);
    for (int i = n; i < 4; ++i) *p++ = '0';
    while (n) *p++ = digits[--n];
  }
  *p++ = '-';
  put2(month);
  *p++ = '-';
  put2(day);
  *p++ = 'T';
  put2(hour);
  *p++ = ':';
  put2(minute);
  *p++ = ':';
  put2(second);
  if (nanos != 0) {
    std::uint32_t ns = nanos;
    int digits = 9;
    // Tries the shortest form first: 250000000 is written ".250", while 1500 needs all nine
    // digits, ".000001500".
    if (ns % 1000000 == 0) {
      ns /= 1000000;
      digits = 3;
    } else if (ns % 1000 == 0) {
      ns /= 1000;
      digits = 6;
    }
    *p++ = '.';
    char* end = p + digits;
    // Fills from the right so that leading zeros survive: 5000000 ns becomes 5 and prints as
    // ".005".
    for (char* q = end; q != p;) {
      *--q = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    p = end;
  }
  std::string out(buf, p);
  out.append(zone);
  return out;
}

UtcDateTime UtcDateTime::now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  UtcDateTime t;
  t.seconds = ns / 1000000000;
  std::int64_t r = ns % 1000000000;
  // Keeps nanos non-negative by borrowing a second when the clock stands before 1970.
  if (r < 0) {
    r += 1000000000;
    t.seconds -= 1;
  }
  t.nanos = static_cast<std::uint32_t>(r);
  return t;
}

UtcDateTime UtcDateTime::from_unix_millis(std::int64_t millis) {
  UtcDateTime t;
  t.seconds = millis / 1000;
  std::int64_t r = millis % 1000;
  // The same borrowing: -1 ms is held as second -1 with 999000000 ns.
  if (r < 0) {
    r += 1000;
    t.seconds -= 1;
  }
  t.nanos = static_cast<std::uint32_t>(r * 1000000);
  return t;
}

std::int64_t UtcDateTime::unix_millis() const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / 1000) return kMax;
  if (seconds < kMin / 1000 + 1) return kMin;
  // The fraction is added even before 1970, as seconds are rounded down: -1 s and 999000000 ns
  // give -1 ms.
  return seconds * 1000 + nanos / 1000000;
}

}  // namespace pelmo
