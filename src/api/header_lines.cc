/*
 * Guards libcurl's global set-up and reads raw header lines as views, without copying them.
 */
#include "api/header_lines.h"

#include <curl/curl.h>

namespace pelmo::api {

bool curl_global_ready() {
  // A static local is initialised once even when threads race here; a failure is remembered and
  // not tried again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool header_line_starts_with(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i], b = prefix[i];
    // Only ASCII letters are folded, whatever the locale: 'C' (67) becomes 'c' (99).
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  return v;
}

}  // namespace pelmo::api
