/*
 * Builds launcher failures and renders them as a text line or as JSON, both branching on whether a
 * code is present.
 */
#include "models/app_error.h"

#include "common/json/writer.h"

namespace pelmo {

AppError app_error(std::string_view code, std::string_view message) {
  // The struct holds the message first, the reverse of the parameters; swapping them would still
  // compile.
  return AppError{std::string(message), std::string(code)};
}

AppError app_error_without_code(std::string_view message) {
  return AppError{std::string(message), std::nullopt};
}

std::string format_app_error(const AppError& e) {
  if (!e.code) return e.message;
  return "[" + *e.code + "] " + e.message;
}

std::string serialize_app_error(const AppError& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("message");
  w.string(e.message);
  if (e.code) {
    w.key("code");
    w.string(*e.code);
  }
  w.end_object();
  return out;
}

}  // namespace pelmo
