// What a path names on disk, and its canonical form: the Linux stand-ins for
// reading a file's attributes, telling whether anything is there, and
// resolving a folder to its canonical path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/expected.h"

namespace pelmo::platform {

enum class EntryKind {
  kUnreadable,  // no such entry, a broken link, no access
  kFolder,
  kRegularFile,
  kOther,
};

// The kind of entry at `path`, links followed (stat).
EntryKind entry_kind(const std::string& path);

// Whether `path` names a regular file, following links; a path that cannot
// be examined is no file.
inline bool is_regular_file(const std::string& path) {
  return entry_kind(path) == EntryKind::kRegularFile;
}

// Whether `path` names a folder, following links.
inline bool is_folder(const std::string& path) { return entry_kind(path) == EntryKind::kFolder; }

// Whether anything (a file, a folder, a link, even a dangling one) is there.
bool entry_exists(const std::string& path);

// The absolute path with every link, "." and ".." resolved (realpath); the
// failure text is os_error_text of the cause.
Expected<std::string, std::string> canonical_path(const std::string& path);

enum class BoundedReadFailure {
  kUnreadable,  // missing, no access, not a regular file, a failed read
  kTooLarge,    // more than the limit
};

// The bytes of the regular file at `path`, links followed, when it holds at
// most `limit` bytes. Anything but a regular file (a folder, a FIFO, a
// device) is refused at once without waiting on it; a file whose size is
// over the limit is refused before any byte is read, and one that grows past
// it while being read is refused too, having read no more than one byte
// beyond the limit.
Expected<std::vector<std::uint8_t>, BoundedReadFailure> read_regular_file_bounded(
    const std::string& path, std::size_t limit);

}  // namespace pelmo::platform
