/*
 * Serializes JSON into one growing output string, either compact or indented by two spaces per
 * level. Values pass through before_value(), which writes the separator they need, while key()
 * writes its own and leaves a flag so that its value adds none. One "first" flag serves all
 * nesting levels: opening a container sets it, and closing one clears it, because the parent then
 * holds at least that element. Callers must pair begin and end calls and, inside an object, call
 * key() before each value.
 */
#include "common/json/writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pelmo::json {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text is copied and not checked.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no siblings, so it gets neither comma nor line break.
  if (depth_ == 0) return;
  if (!first_) out_.push_back(',');
  if (indented_) newline_indent();
  first_ = false;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void Writer::end_object() {
  // Lowered before the indent, so that the brace lines up with the line that opened the object; an
  // empty one stays "{}".
  --depth_;
  if (indented_ && !first_) newline_indent();
  out_.push_back('}');
  first_ = false;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void Writer::end_array() {
  --depth_;
  if (indented_ && !first_) newline_indent();
  out_.push_back(']');
  first_ = false;
}

void Writer::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  if (indented_) newline_indent();
  first_ = false;
  append_escaped(out_, k);
  out_.push_back(':');
  if (indented_) out_.push_back(' ');
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // Enough for the longest 64-bit values, which take 20 characters, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  // Tested before before_value(), since null() calls that itself and a second call could add
  // another comma.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  // Shortest form that reads back exactly; whole numbers keep a ".0" so the
  // value stays a float for readers that care.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out_.append(s);
  // 3.0 comes out as "3" and gets ".0"; "1e+20" is left alone.
  if (s.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

// Recurses once per nesting level; binary and discarded values become null.
void Writer::any(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      null();
      return;
    case nlohmann::json::value_t::boolean:
      boolean(v.get<bool>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      u64(v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_integer:
      i64(v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      f64(v.get<double>());
      return;
    case nlohmann::json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) any(e);
      end_array();
      return;
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        any(e);
      }
      end_object();
      return;
    case nlohmann::json::value_t::binary:
      null();
      return;
  }
}

// The text must be one complete JSON value; it keeps its own layout even in indented output.
void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace pelmo::json
