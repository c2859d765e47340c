// A pull reader over one JSON text, driven by the record codecs.
//
// It reads the way the launcher's peers expect a reply or a file to be read:
// the first fault ends the read, and every error carries the line and the
// column where the reading stopped (" at line L column C", the column being
// the count of bytes of that line read so far). Errors found by the record
// layer above a value (a missing or repeated field, a short array) get their
// position only when the enclosing object or array has been settled; see
// fail_pending() and settle().
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::json {

// The deepest nesting of arrays and objects a value read from outside may
// have ("[]" is one level): 128 levels are read, a 129th is refused.
inline constexpr int kMaxNesting = 128;

// A number as read from text, before a field decides whether it fits.
struct Number {
  enum Kind { kUnsigned, kSigned, kFloat } kind = kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "null", "integer `5`", "string \"x\"", ... for the "invalid type" texts.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
// `s` between two `quote`s, with the quote, the backslash and what does not
// print escaped, so that a text from outside cannot end the quote or the line.
std::string quote_for_message(std::string_view s, char quote);
std::string format_float_for_message(double f);
// The error text with every value quoted from the input left out
// ("invalid type: string \"x\", expected u32" gives "invalid type: string,
// expected u32"), for logs that must not carry what a reply held.
std::string without_quoted_values(std::string_view error);

class TextReader {
 public:
  explicit TextReader(std::string_view input)
      : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // ---- Error state ----
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  // Records the error with the position of the last byte read.
  bool fail(std::string_view message);
  // Records the error with the position of the byte about to be read.
  bool fail_peek(std::string_view message);
  // An error of the record layer whose position is fixed by settle().
  bool fail_pending(std::string message);

  // ---- Tokens ----
  // Skips white space and returns the next byte, or -1 at the end.
  int peek_ws();
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  // Bytes read so far.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  void eat() { ++p_; }

  // Enters an array or object whose opening byte is next (the nesting limit
  // is counted here), and leaves it again.
  bool enter();
  void leave() { ++remaining_depth_; }

  // The closing steps after an object or array of a record, of a list or of a
  // map. On success they expect the closing byte; after a pending error they
  // only move past what the reader would have consumed and fix its position.
  bool end_object(bool ok);
  bool end_array(bool ok);

  // Iteration helpers. Each returns 1 when an element (or key) follows, 0 at
  // the closing byte (not consumed), -1 on error.
  int next_element(bool& first);
  int next_key(bool& first, std::string_view& key);
  bool object_colon();

  // A string value whose opening quote is next; appends the decoded text.
  bool read_string(std::string& out);
  // The literal rest after its first letter (e.g. "ull" after 'n').
  bool read_ident(std::string_view rest);
  // A number whose first byte is next ('-' or a digit).
  bool read_number(Number& out);
  // Refuses the value that starts here as of the wrong kind: reads the token
  // (so that a malformed one reports its own fault) and then reports
  // "invalid type: <found>, expected <expected>".
  bool invalid_type(std::string_view expected);
  // Skips one well-formed value of any kind, however deeply it nests.
  bool skip_value();
  // Reads any value into a tree (for members that carry free-form JSON).
  bool read_any(nlohmann::json& out);
  // After the document's value: only white space may follow.
  bool end_document();

 private:
  bool parse_string_into(std::string* out, std::string_view* view);
  bool parse_escape(std::string& out);
  bool decode_hex(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  bool read_integer(bool positive, Number& out);
  bool read_after_significand(bool positive, std::uint64_t significand, Number& out);
  bool read_float_tail(bool positive, const char* start, Number& out);
  bool settle_pending();
  std::string position_suffix(const char* at) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = kMaxNesting;
  bool failed_ = false;
  bool pending_ = false;
  std::string error_;
  std::string scratch_;
};

// The text of the value of `key` in the JSON object `object`, exactly as
// written (its last one, should the key come more than once); none when the
// object has no such member or is not well-formed.
std::optional<std::string_view> member_text(std::string_view object, std::string_view key);

}  // namespace pelmo::json
