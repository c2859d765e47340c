/*
 * Builds the text forms in which client paths and releases are compared; the functions depend on
 * their arguments alone, so every caller gets the same bytes for the same input.
 */
#include "shared/client_path_forms.h"

#include "text.h"

namespace pelmo::paths {

std::string normalize_compare_path(std::string_view text) {
  std::string out(trim_unicode(text));
  for (char& c : out) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool is_certainly_compare_form(std::string_view text) {
  if (text.empty()) return true;
  // A byte from 0x80 up may belong to a multi-byte white space such as U+00A0, so "é.txt" answers
  // false although normalising would leave it unchanged.
  auto may_be_space = [](unsigned char c) { return c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r'); };
  if (may_be_space(static_cast<unsigned char>(text.front())) || may_be_space(static_cast<unsigned char>(text.back())) ||
      text.back() == '/') {
    return false;
  }
  for (char c : text) {
    if (c == '\\' || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

std::string manifest_signature_key(std::string_view channel, std::string_view release_version,
                                   std::int64_t published_unix_seconds, std::string_view signature) {
  std::string key(trim_unicode(channel));
  key += ':';
  key += trim_unicode(release_version);
  key += ':';
  key += std::to_string(published_unix_seconds);
  key += ':';
  key += trim_unicode(signature);
  return key;
}

}  // namespace pelmo::paths
