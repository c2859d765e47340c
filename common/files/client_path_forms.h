// The rules that the launcher and the client file hasher must apply byte for
// byte alike, or they would judge one file and write another, and the
// launcher could never reuse what the hasher recorded: which file a
// manifest path names and its key form, the compare form of a client path,
// and the key that names the release a hash cache was verified against.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/expected.h"
#include "common/base/text.h"

namespace pelmo::files {

// Calls fn(piece) for each piece of a manifest path between '/' and '',
// trimmed of Unicode white space, that is not empty then, in order. These
// pieces, joined, are the one file that the path names: where placing
// writes it, what the hasher reads, and what every exclusion and protection
// is judged on.
template <class Fn>
void for_each_path_piece(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      std::string_view piece = trim_unicode(text.substr(start, i - start));
      if (!piece.empty()) fn(piece);
      start = i + 1;
    }
  }
}

// The launcher's and the hasher's own programs (key forms), under their
// Windows and their Linux names, where the launcher looks for the hasher
// and where it lies itself: both keep them out of verification and repair,
// so that a release never places a program the launcher would run.
inline constexpr std::string_view kProgramFileKeys[] = {"pelmo-ruvo.exe",
                                                        "quillet.exe",
                                                        "tools/quillet.exe",
                                                        "pelmo-ruvo",
                                                        "quillet",
                                                        "tools/quillet",
                                                        "quillet-x86_64-unknown-linux-gnu",
                                                        "tools/quillet-x86_64-unknown-linux-gnu"};

// Key form: those pieces joined with '/', ASCII letters lower-cased; other
// bytes unchanged. Never fails; a path of no piece gives "".
std::string normalize_client_path(std::string_view text);

enum class RelativePathProblem { kEmpty, kLeavesFolder };
// The file below the client folder that the path names: those pieces in
// their own spelling, joined with '/'. kLeavesFolder when a piece is "." or
// "..", begins with a drive ("C:") or holds a NUL byte; kEmpty when there is
// no piece.
Expected<std::string, RelativePathProblem> client_relative_path(std::string_view text);

// True only when normalize_client_path(text) is surely `text` itself, told
// without building it. False means: normalise.
bool is_certainly_key_form(std::string_view text);

// Of key forms in manifest order, the positions of the first two that are
// equal: two manifest paths that name one file, which no manifest may hold
// (a repair would write both entries' bytes to that file in turn, and a
// verdict on one would stand for the other); none when each names a file of
// its own.
std::optional<std::pair<std::size_t, std::size_t>> first_repeated_key(
    const std::vector<std::string>& keys);

// Compare form: trimmed (Unicode white space), every '\' turned into '/',
// trailing '/' removed, ASCII letters lower-cased; other bytes unchanged.
// Never fails. Client folder texts are compared in it.
std::string normalize_compare_path(std::string_view text);

// Whether a manifest file may lie below the folder of this key form ("" for
// the client folder itself): a folder that cannot be listed stops a walk of
// the client folder only then, as nothing that the walk is for lies in any
// other.
using FolderNeeded = std::function<bool(std::string_view folder_key)>;

// The folders in which files of a manifest lie, asked of one folder at a
// time: whether a file whose key form is one of `keys` lies below the folder
// of this key form ("" being the client folder itself). The keys are taken
// and sorted at the first question, which comes only where a folder cannot
// be listed; safe to ask from several threads.
class ManifestFolders {
 public:
  using Keys = std::function<std::vector<std::string>()>;
  explicit ManifestFolders(Keys keys) : keys_(std::move(keys)) {}
  bool holds(std::string_view folder_key) const;

 private:
  Keys keys_;
  mutable std::once_flag sorted_once_;
  mutable std::vector<std::string> sorted_;
};

// "<channel>:<release>:<published seconds>:<signature>", the three texts
// trimmed, the seconds in decimal (negative before 1970).
std::string manifest_signature_key(std::string_view channel, std::string_view release_version,
                                   std::int64_t published_unix_seconds, std::string_view signature);

}  // namespace pelmo::files
