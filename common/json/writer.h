// Writes JSON text, compact or indented by two spaces a level.
//
// Texts are written in UTF-8 with only the escapes JSON requires: the quote,
// the backslash and the control characters (\b \f \n \r \t, the rest as
// \u00xx). The indented layout puts ": " between a key and its value, writes
// an empty array or object as [] or {}, and ends without a line break.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace pelmo::json {

void append_escaped(std::string& out, std::string_view text);  // with the quotes

class Writer {
 public:
  explicit Writer(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the next member's key.
  void key(std::string_view k);

  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // a non-finite value is written as null
  void any(const nlohmann::json& v);
  // Text that is already JSON (one whole value), copied as it stands.
  void raw(std::string_view json);

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;  // no member or element yet in the open container
  bool after_key_ = false;
};

}  // namespace pelmo::json
