/*
 * Builds the text forms under which client paths are compared, and answers questions about sets of
 * such keys. normalize_client_path and client_relative_path split a path with the same
 * for_each_path_piece, so a key and the path on disk come from the same pieces. Letters are folded
 * by ASCII range alone, which leaves the bytes of multi-byte characters untouched and does not
 * depend on the locale.
 */
#include "common/files/client_path_forms.h"

#include <algorithm>
#include <unordered_map>

#include "common/base/text.h"

namespace pelmo::files {

namespace {

// Every byte from 0x80 on counts, because it may be part of a longer white space character such as
// U+3000; telling for certain would need decoding.
bool may_be_space(unsigned char c) { return c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string normalize_client_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Empty pieces never arrive here, so "/Bin64// RUVO.bin" becomes "bin64/ruvo.bin" once the
  // letters are folded.
  for_each_path_piece(text, [&](std::string_view piece) {
    if (!out.empty()) out += '/';
    out.append(piece);
  });
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

bool is_drive_prefixed(std::string_view piece) {
  if (piece.size() < 2 || piece[1] != ':') return false;
  char c = piece[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Expected<std::string, RelativePathProblem> client_relative_path(std::string_view text) {
  std::string joined;
  bool leaves = false;
  for_each_path_piece(text, [&](std::string_view piece) {
    // The walk cannot be stopped from inside the callback, so a bad piece is noted and judged
    // after the loop.
    leaves |= piece == "." || piece == ".." || is_drive_prefixed(piece) ||
              piece.find('\0') != std::string_view::npos;
    if (!joined.empty()) joined += '/';
    joined.append(piece);
  });
  if (leaves) return unexpected(RelativePathProblem::kLeavesFolder);
  if (joined.empty()) return unexpected(RelativePathProblem::kEmpty);
  return joined;
}

bool is_certainly_key_form(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || (c >= 'A' && c <= 'Z')) return false;
    // The tests for the first and last index come first and keep text[i - 1] and text[i + 1]
    // within the text.
    bool piece_edge = i == 0 || i + 1 == text.size() || text[i - 1] == '/' || text[i + 1] == '/';
    // A '/' fails when it is first, last or doubled, as normalising would drop it. Another byte
    // fails when it could be trimmed from the edge of a piece, so "bin/é" gives false although it
    // is a key form already.
    if (c == '/' ? (i == 0 || i + 1 == text.size() || text[i + 1] == '/')
                 : piece_edge && may_be_space(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Works on the whole text, not on pieces, so doubled slashes and inner spaces stay: "A//B/ "
// becomes "a//b".
std::string normalize_compare_path(std::string_view text) {
  std::string out(trim_unicode(text));
  for (char& c : out) {
    if (c == '\\')
      c = '/';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> first_repeated_key(
    const std::vector<std::string>& keys) {
  // The views point into keys, which stays unchanged while the map lives.
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [at, added] = first.try_emplace(keys[i], i);
    // Stops at the earliest position that repeats a key: a, b, b, a gives 1 and 2, not 0 and 3.
    if (!added) return std::pair{at->second, i};
  }
  return std::nullopt;
}

bool ManifestFolders::holds(std::string_view folder_key) const {
  // The first caller sorts while others wait; after that the list is only read, so it needs no
  // lock.
  std::call_once(sorted_once_, [&] {
    sorted_ = keys_();
    std::sort(sorted_.begin(), sorted_.end());
  });
  if (folder_key.empty()) return !sorted_.empty();
  std::string prefix(folder_key);
  // With the slash, "bin" does not match "bin64/x". Keys that share a prefix lie together in
  // sorted order, so the first one not below the prefix settles the answer.
  prefix += '/';
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), prefix);
  return it != sorted_.end() && it->starts_with(prefix);
}

std::string manifest_signature_key(std::string_view channel, std::string_view release_version,
                                   std::int64_t published_unix_seconds,
                                   std::string_view signature) {
  std::string key(trim_unicode(channel));
  key += ':';
  key += trim_unicode(release_version);
  key += ':';
  key += std::to_string(published_unix_seconds);
  key += ':';
  key += trim_unicode(signature);
  return key;
}

}  // namespace pelmo::files
