/*
 * Reads JSON text with a single cursor that moves forward, either straight into a caller's fields
 * or into a free-form value, and builds the error texts that go with it. A caller opens a
 * container with enter, loops on next_element, or on next_key and object_colon, and passes the
 * outcome to end_array or end_object. Those two must be called after a failure as well, because
 * some errors get their position only there. A failure ends the read: nothing rewinds the cursor
 * or restores the nesting depth, so callers return at once. Keys are handed out as views into the
 * text or into one shared scratch buffer, so they must be used or copied before another string is
 * decoded.
 */
#include "common/json/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/base/utf8.h"

namespace pelmo::json {
namespace {

// These texts carry no position; fail and fail_peek append it. Backquoted marks here are fixed
// grammar, not input, so without_quoted_values leaves them in place.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlChar =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Bytes that end the fast scan of a string: the quote, the backslash and the
// control characters.
constexpr bool kStringStop[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
};

// Takes an int because peek gives a negative number at the end of the text, which must match
// neither this test nor is_digit.
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point must not be a surrogate, which parse_escape makes sure of before calling. Each
// branch puts the top bits in the lead byte and six bits in each following byte: 0xe9 becomes 0xc3
// (0xc0 | 3) and 0xa9 (0x80 | 0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace

// ---- Descriptions for error texts ----

std::string format_float_for_message(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // The shortest digits that read back to the same value, laid out without an
  // exponent.
  char buf[64];
  // The scientific form has one digit before the point and then an `e` part, and the splitting
  // below depends on both. The shortest form of a double fits well within the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for
  // from_chars to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The sign is already written, so negative zero comes out as `-0`.
  if (digits == "0") {
    out += "0";
    return out;
  }
  // The three layouts: 2.5e-04 has digits 25 and point -3, giving 0.00025; 1e+02 has digit 1 and
  // point 3, giving 100; 1.25e+01 has digits 125 and point 2, giving 12.5.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::kFloat:
      break;
  }
  return "floating point `" + format_float_for_message(n.f) + "`";
}

std::string describe_string(std::string_view s) { return "string " + quote_for_message(s, '"'); }

// Quotes input for an error text. The quote character and the backslash are escaped with a
// backslash, and without_quoted_values relies on that to find where the quoted part ends.
std::string quote_for_message(std::string_view s, char quote) {
  std::string out(1, quote);
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(s.substr(i), cp);
    if (len == 0) {  // not UTF-8 (only from a broken caller): show the byte
      cp = static_cast<unsigned char>(s[i]);
      len = 1;
    }
    switch (cp) {
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Only the quote in use is escaped, so a double quote inside backquotes stays as it is.
        if (cp == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += quote;
        } else if (!is_printable(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += "}";
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += quote;
  return out;
}

std::string without_quoted_values(std::string_view error) {
  // The words that introduce a quoted value in the texts above and in the
  // record engine's; field names and expected words are ours and stay.
  static constexpr std::string_view kValueWords[] = {"string \"", "integer `", "floating point `",
                                                     "variant `"};
  std::string out;
  out.reserve(error.size());
  std::size_t i = 0;
  while (i < error.size()) {
    std::string_view word;
    // An introducing word counts only at the start or after a space, so the tail of a longer word
    // does not start a cut.
    if (i == 0 || error[i - 1] == ' ') {
      for (std::string_view w : kValueWords) {
        if (error.substr(i).starts_with(w)) word = w;
      }
    }
    if (word.empty()) {
      out += error[i++];
      continue;
    }
    // The last two bytes of the introducing word are the space and the opening quote, and both go
    // with the value: `invalid type: string "abc", expected u32` becomes `invalid type: string,
    // expected u32`.
    out.append(word.substr(0, word.size() - 2));
    char quote = word.back();
    i += word.size();
    while (i < error.size() && error[i] != quote) i += error[i] == '\\' ? 2 : 1;
    // The scan above takes a backslash together with the byte after it, so an escaped quote does
    // not end the value. If the closing quote is absent, i can pass the end of the text, which the
    // loop conditions allow for.
    ++i;  // the closing quote
  }
  return out;
}

// ---- Errors and positions ----

std::string TextReader::position_suffix(const char* at) const {
  // Lines are counted from the start of the text, and only when an error is built, so a successful
  // read pays nothing for positions. The column counts bytes, not characters, and names the last
  // byte before `at`, counting from 1.
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " +
         std::to_string(static_cast<std::size_t>(at - line_start));
}

// For errors noticed after taking a byte: the cursor is already past it, so the column names the
// byte just consumed.
bool TextReader::fail(std::string_view message) {
  failed_ = true;
  pending_ = false;
  error_.assign(message);
  error_ += position_suffix(p_);
  return false;
}

// For errors about a byte that is still unread: one is added so that the column names that byte,
// except at the end of the text. In `[1 2]` the missing comma is reported at column 4, where the 2
// stands.
bool TextReader::fail_peek(std::string_view message) {
  failed_ = true;
  pending_ = false;
  error_.assign(message);
  error_ += position_suffix(p_ < end_ ? p_ + 1 : end_);
  return false;
}

// Records an error whose position is not known yet. The enclosing end_object or end_array adds it,
// so a missing field in `{"a":1}` is reported at column 7, after the closing brace, and not where
// the last value ended.
bool TextReader::fail_pending(std::string message) {
  failed_ = true;
  pending_ = true;
  error_ = std::move(message);
  return false;
}

// Clearing the flag matters in nested containers: each outer end function then sees a finished
// error and passes it on without adding a second position. The result is false so that callers can
// return it directly.
bool TextReader::settle_pending() {
  pending_ = false;
  error_ += position_suffix(p_);
  return false;
}

// ---- Structure ----

int TextReader::peek_ws() {
  while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  return peek();
}

// The cursor must be on the opening bracket. The depth is checked before the bracket is consumed
// so that the error names it. The level is given back only when the container closes properly.
bool TextReader::enter() {
  if (remaining_depth_ == 0) return fail_peek(kRecursionLimit);
  --remaining_depth_;
  eat();
  return true;
}

// Takes the outcome of reading the members. On success the closing brace must still be unread, as
// next_key leaves it when it returns 0.
bool TextReader::end_object(bool ok) {
  if (!ok) {
    if (!pending_) return false;
    // For a missing field the brace comes next and is included in the position. For a duplicate
    // field the colon comes next, so the position stays just after the repeated key.
    if (peek_ws() == '}') eat();
    return settle_pending();
  }
  int c = peek_ws();
  if (c == '}') {
    eat();
    leave();
    return true;
  }
  if (c == ',') return fail_peek(kTrailingComma);
  if (c < 0) return fail_peek(kEofObject);
  return fail_peek(kTrailingCharacters);
}

bool TextReader::end_array(bool ok) {
  if (!ok) {
    if (!pending_) return false;
    int c = peek_ws();
    if (c == ']') {
      eat();
    } else if (c == ',') {
      eat();
      peek_ws();
    }
    return settle_pending();
  }
  int c = peek_ws();
  if (c == ']') {
    eat();
    leave();
    return true;
  }
  // Reached when a record in array form has more elements than fields, since that reader stops
  // after its last field without asking for another. With two fields, `[1,2,3]` gives trailing
  // characters at column 6.
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek(kTrailingComma);
    return fail_peek(kTrailingCharacters);
  }
  if (c < 0) return fail_peek(kEofList);
  return fail_peek(kTrailingCharacters);
}

// Returns 1 with the cursor on the first byte of an element, 0 with the closing bracket still
// unread, or -1 after an error. The caller starts `first` as true and passes the same variable on
// each call, as it decides whether a comma is due.
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) {
      fail_peek(kExpectedListCommaOrEnd);
      return -1;
    }
    // A comma straight after the opening bracket also lands here and returns 1; the value reader
    // then refuses it, because no value starts with a comma.
    first = false;
  } else {
    fail_peek(kEofList);
    return -1;
  }
  if (c == ']') {
    fail_peek(kTrailingComma);
    return -1;
  }
  if (c < 0) {
    fail_peek(kEofValue);
    return -1;
  }
  return 1;
}

// Same results and same use of `first` as next_element. On 1 the key and its closing quote are
// consumed but the colon is not. The view may point into the scratch buffer, so a caller that
// needs the key after reading the value must copy it first.
int TextReader::next_key(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) {
      fail_peek(kExpectedObjectCommaOrEnd);
      return -1;
    }
    first = false;
  } else {
    fail_peek(kEofObject);
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_string_into(nullptr, &key) ? 1 : -1;
  }
  if (c == '}') {
    fail_peek(kTrailingComma);
  } else if (c < 0) {
    fail_peek(kEofValue);
  } else {
    fail_peek(kKeyMustBeString);
  }
  return -1;
}

bool TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek(kEofObject);
  return fail_peek(kExpectedColon);
}

bool TextReader::end_document() {
  // Any byte other than white space after the value is an error, so two values in a row are
  // refused.
  if (peek_ws() >= 0) return fail_peek(kTrailingCharacters);
  return true;
}

// ---- Strings ----

bool TextReader::read_string(std::string& out) {
  // The cursor must be on the opening quote; callers have peeked at it.
  eat();  // the opening quote
  out.clear();
  return parse_string_into(&out, nullptr);
}

// Reads a string whose opening quote has been consumed. With `view` set and
// no escapes in the string, the text is handed out in place; otherwise it is
// decoded into `out` (or the scratch buffer, then viewed).
bool TextReader::parse_string_into(std::string* out, std::string_view* view) {
  // `start` marks the first byte of the current run of plain text. Runs are copied whole at each
  // escape and at the closing quote, not byte by byte.
  std::string* dest = out;
  bool decoded = false;
  bool valid = true;
  const char* start = p_;
  for (;;) {
    while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail(kEofString);
    char c = *p_;
    if (c == '"') {
      // Each run can be checked by itself, because the bytes around it are ASCII quotes and
      // backslashes and cannot split a multi-byte character. Decoded escapes need no check, since
      // append_utf8 gets no surrogates.
      valid = valid && utf8_valid(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      if (view && !decoded) {
        *view = std::string_view(start, static_cast<std::size_t>(p_ - start));
      } else {
        if (!dest) {
          dest = &scratch_;
          scratch_.clear();
        }
        dest->append(start, p_);
        if (view) *view = *dest;
      }
      ++p_;
      // Bad UTF-8 is reported only at the closing quote, so an error in the string's structure or
      // escapes comes first and the position is after the whole string.
      if (!valid) return fail(kInvalidUnicode);
      return true;
    }
    if (c == '\\') {
      if (!dest) {
        dest = &scratch_;
        scratch_.clear();
      }
      valid = valid && utf8_valid(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      dest->append(start, p_);
      decoded = true;
      ++p_;
      if (!parse_escape(*dest)) return false;
      start = p_;
      continue;
    }
    ++p_;  // a control character
    return fail(kControlChar);
  }
}

bool TextReader::decode_hex(std::uint16_t& out) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail(kEofString);
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(*p_);
    ++p_;
    if (v < 0) return fail(kInvalidEscape);
    n = (n << 4) + static_cast<unsigned>(v);
  }
  out = static_cast<std::uint16_t>(n);
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (p_ == end_) return fail(kEofString);
  char c = *p_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail(kInvalidEscape);
  }
  std::uint16_t n1;
  if (!decode_hex(n1)) return false;
  // A trailing surrogate cannot come first; after this test and the next, only a leading surrogate
  // goes on to the pair handling.
  if (n1 >= 0xdc00 && n1 <= 0xdfff) return fail(kLoneSurrogate);
  if (n1 < 0xd800 || n1 > 0xdbff) {
    append_utf8(out, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (p_ == end_) return fail(kEofString);
  if (*p_ != '\\') {
    ++p_;
    return fail(kUnexpectedEndOfHex);
  }
  ++p_;
  if (p_ == end_) return fail(kEofString);
  if (*p_ != 'u') {
    ++p_;
    return fail(kUnexpectedEndOfHex);
  }
  ++p_;
  std::uint16_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail(kLoneSurrogate);
  std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xd800) << 10) | (n2 - 0xdc00u)) + 0x10000u;
  append_utf8(out, cp);
  return true;
}

// The caller has consumed the first letter, so `rest` is the word without it. What follows the
// word is not examined here: in `[nullx]` the x is refused by the next call that looks for a comma
// or bracket.
bool TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail(kEofValue);
    char c = *p_++;
    if (c != expected) return fail(kExpectedIdent);
  }
  return true;
}

// ---- Numbers ----

bool TextReader::read_number(Number& out) {
  // The byte is read without a bounds check, so the caller must have peeked at a minus or a digit.
  if (*p_ == '-') {
    eat();
    return read_integer(false, out);
  }
  return read_integer(true, out);
}

bool TextReader::read_integer(bool positive, Number& out) {
  // read_float_tail later converts the token from its beginning, so `start` includes the minus
  // that read_number has consumed.
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return fail(kEofValue);
  char c = *p_++;
  if (c == '0') {
    // A leading zero must stand alone before the point or exponent: `0.5` is read and `05` is
    // refused.
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
    return read_after_significand(positive, 0, out) ||
           (failed_ ? false : read_float_tail(positive, start, out));
  }
  if (c < '1' || c > '9') return fail(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  for (;;) {
    int d = peek();
    if (!is_digit(d)) break;
    auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests whether the next step would overflow without performing it. After 1844674407370955161
    // a digit 5 still fits, giving the largest 64-bit value, while a digit 6 sends the number to
    // the float path.
    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // Too long for 64 bits: the number is read as a float.
      while (is_digit(peek())) eat();
      return read_float_tail(positive, start, out);
    }
    eat();
    significand = significand * 10 + digit;
  }
  if (read_after_significand(positive, significand, out)) return true;
  if (failed_) return false;
  return read_float_tail(positive, start, out);
}

// Finishes an integer when no fraction or exponent follows; returns false
// (without an error) when one does.
bool TextReader::read_after_significand(bool positive, std::uint64_t significand, Number& out) {
  int c = peek();
  // False means only that the number continues, which is why callers look at failed_ before going
  // on to read_float_tail.
  if (c == '.' || c == 'e' || c == 'E') return false;
  if (positive) {
    out.kind = Number::kUnsigned;
    out.u = significand;
    return true;
  }
  // -0 and magnitudes beyond the signed range become floats.
  if (significand == 0 ||
      significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    // A signed integer cannot hold negative zero. As a result `-0` is refused by integer fields as
    // a floating point value, while a double field accepts it.
    out.kind = Number::kFloat;
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::kSigned;
  // The magnitude 9223372036854775808 has no positive signed counterpart, so the minimum is given
  // directly; negating it after a cast would overflow.
  out.i = significand == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
              ? std::numeric_limits<std::int64_t>::min()
              : -static_cast<std::int64_t>(significand);
  return true;
}

// Reads the fraction and exponent that may follow the integer digits already
// consumed, and converts the whole token to a double.
bool TextReader::read_float_tail(bool positive, const char* start, Number& out) {
  bool nonzero_digit = false;
  // Tells a true zero from a value that merely went out of range. The integer digits are already
  // consumed and so are scanned again here; fraction digits are added below, exponent digits are
  // not.
  for (const char* q = start; q < p_; ++q) nonzero_digit |= (*q >= '1' && *q <= '9');
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      nonzero_digit |= peek() != '0';
      eat();
      any = true;
    }
    // A decimal point needs at least one digit after it, so `1.` and `1.e5` are both refused.
    if (!any) {
      if (p_ < end_) return fail_peek(kInvalidNumber);
      return fail_peek(kEofValue);
    }
  }
  long long exponent = 0;
  bool has_exponent = false;
  if (peek() == 'e' || peek() == 'E') {
    has_exponent = true;
    eat();
    bool negative_exp = false;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      negative_exp = true;
    }
    if (p_ == end_) return fail(kEofValue);
    char c = *p_++;
    if (!is_digit(c)) return fail(kInvalidNumber);
    exponent = c - '0';
    while (is_digit(peek())) {
      int digit = peek() - '0';
      eat();
      // Keeps the exponent within 2147483647: after 214748364 a digit 7 is accepted and an 8 is
      // not. `0e9999999999` therefore reads as zero, while `1e9999999999` is out of range.
      if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent past 32 bits: infinite unless the value is zero or the
        // exponent negative, in which case the number reads as zero.
        if (nonzero_digit && !negative_exp) return fail(kNumberOutOfRange);
        while (is_digit(peek())) eat();
        out.kind = Number::kFloat;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    if (negative_exp) exponent = -exponent;
  }
  double value = 0;
  // The token is converted without its minus, and the sign is put back at the end, so `-1e-400`
  // becomes negative zero. The grammar has been checked by now, so the whole token is converted.
  auto res = std::from_chars(positive ? start : start + 1, p_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero.
    if (nonzero_digit && has_exponent && exponent > 0) return fail(kNumberOutOfRange);
    if (nonzero_digit && !has_exponent) return fail(kNumberOutOfRange);
    value = 0;
  } else if (std::isinf(value)) {
    return fail(kNumberOutOfRange);
  }
  out.kind = Number::kFloat;
  out.f = positive ? value : -value;
  return true;
}

// ---- Refusing and skipping ----

bool TextReader::invalid_type(std::string_view expected) {
  // White space must already be skipped. A scalar is read in full before it is refused, so a
  // malformed one reports its own error and a sound one puts the position after the value. Arrays
  // and objects are only named, with their bracket left unread.
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string_into(nullptr, &s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        found = describe_number(n);
        break;
      }
      return fail_peek(kExpectedValue);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail(message);
}

// The opening quote is already consumed. Nothing is stored, and neither UTF-8 nor the pairing of
// surrogates is checked; an escape only has to be well formed.
bool TextReader::skip_string() {
  for (;;) {
    while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail(kEofString);
    char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c != '\\') return fail(kControlChar);
    ++p_;
    if (p_ == end_) return fail(kEofString);
    char e = *p_++;
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t ignored;
        if (!decode_hex(ignored)) return false;
        break;
      }
      default:
        return fail(kInvalidEscape);
    }
  }
}

// The caller has consumed any minus. Only the form is checked and nothing is converted, so `1e999`
// can be skipped although reading it would fail.
bool TextReader::skip_number() {
  char c = p_ < end_ ? *p_++ : '\0';
  if (p_ > end_) p_ = end_;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    if (c == '\0' && p_ == end_) return fail(kInvalidNumber);
    return fail(kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (p_ == end_ || !is_digit(*p_)) {
      if (p_ < end_) ++p_;
      return fail(kInvalidNumber);
    }
    while (is_digit(peek())) eat();
  }
  return true;
}

// Skipped values are not counted against the nesting limit; the stack of
// open containers lives on the heap, so any depth is safe.
bool TextReader::skip_value() {
  // Holds one bracket for each container whose value is being skipped. For `{"a":[1]}` it grows to
  // `{[` by the time the 1 is reached; the inner loop then closes both containers and returns.
  std::vector<char> stack;
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    char opened = 0;
    switch (c) {
      case 'n':
        eat();
        if (!read_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!read_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!read_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        opened = static_cast<char>(c);
        eat();
        break;
      default:
        if (c == '-') {
          eat();
          if (!skip_number()) return false;
        } else if (is_digit(c)) {
          if (!skip_number()) return false;
        } else {
          return fail_peek(kExpectedValue);
        }
    }
    // `frame` is the innermost open container, kept off the stack while its next step is decided.
    // A comma is accepted only after a value, so `[,1]` is not taken as an empty first element.
    char frame;
    bool accept_comma;
    if (opened) {
      frame = opened;
      accept_comma = false;
    } else {
      // An outermost scalar ends the skip right after its last byte, with trailing white space
      // unread; member_text depends on this for the end of its slice.
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here, until a comma or a value follows.
    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
      if (accept_comma) {
        return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      }
      // A container was just opened and does not close at once, so its first key or value follows.
      break;
    }
    // An object needs its key and colon skipped here, so that each turn of the outer loop starts
    // at a value.
    if (frame == '{') {
      int d = peek_ws();
      if (d == '"') {
        eat();
      } else if (d < 0) {
        return fail_peek(kEofObject);
      } else {
        return fail_peek(kKeyMustBeString);
      }
      if (!skip_string()) return false;
      d = peek_ws();
      if (d == ':') {
        eat();
      } else if (d < 0) {
        return fail_peek(kEofObject);
      } else {
        return fail_peek(kExpectedColon);
      }
    }
    stack.push_back(frame);
  }
}

// Finds a member's value and returns its raw JSON text, so `{"a": [1, 2]}` with key `a` gives `[1,
// 2]`. The result points into `object`, which must outlive it. The result is empty when the key is
// absent, the text is not an object, or an error comes before the closing brace; anything after
// that brace is not examined.
std::optional<std::string_view> member_text(std::string_view object, std::string_view key) {
  TextReader r(object);
  if (r.peek_ws() != '{' || !r.enter()) return std::nullopt;
  std::optional<std::string_view> found;
  bool first = true;
  for (;;) {
    std::string_view k;
    int e = r.next_key(first, k);
    if (e < 0) return std::nullopt;
    if (e == 0) break;
    // Compared after decoding, so a key written with escapes still matches. The comparison is made
    // before the cursor moves on, while the view is certain to hold.
    const bool wanted = k == key;
    if (!r.object_colon()) return std::nullopt;
    // Moves past the white space after the colon so that the slice starts at the value itself.
    r.peek_ws();
    std::size_t start = r.offset();
    if (!r.skip_value()) return std::nullopt;
    // No early exit on a match: a later member with the same key replaces the earlier one, and the
    // rest of the object still has to be well formed.
    if (wanted) found = object.substr(start, r.offset() - start);
  }
  return found;
}

// Free-form values are read like any other nested value: arrays and objects
// count against the nesting limit, and a repeated key keeps its last value.
bool TextReader::read_any(nlohmann::json& out) {
  // Arrays and objects recurse once per level, and enter's limit is what bounds the stack used.
  // After a failure `out` may hold part of the value.
  int c = peek_ws();
  if (c < 0) return fail_peek(kEofValue);
  switch (c) {
    case 'n':
      eat();
      if (!read_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!read_ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!read_ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      out = nlohmann::json::array();
      bool first = true;
      bool ok = true;
      for (;;) {
        int r = next_element(first);
        if (r < 0) {
          ok = false;
          break;
        }
        if (r == 0) break;
        nlohmann::json element;
        if (!read_any(element)) {
          ok = false;
          break;
        }
        out.push_back(std::move(element));
      }
      return end_array(ok);
    }
    case '{': {
      if (!enter()) return false;
      out = nlohmann::json::object();
      bool first = true;
      bool ok = true;
      for (;;) {
        std::string_view key;
        int r = next_key(first, key);
        if (r < 0) {
          ok = false;
          break;
        }
        if (r == 0) break;
        // The key must be copied, because a nested key with escapes would overwrite the scratch
        // buffer it may point into.
        std::string k(key);
        if (!object_colon()) {
          ok = false;
          break;
        }
        nlohmann::json value;
        if (!read_any(value)) {
          ok = false;
          break;
        }
        out[k] = std::move(value);
      }
      return end_object(ok);
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        // The three kinds stay apart in the tree: 5 is stored as unsigned, -5 as signed and 5.0 as
        // floating point, so integers keep all 64 bits.
        if (n.kind == Number::kUnsigned)
          out = n.u;
        else if (n.kind == Number::kSigned)
          out = n.i;
        else
          out = n.f;
        return true;
      }
      return fail_peek(kExpectedValue);
  }
}

}  // namespace pelmo::json
