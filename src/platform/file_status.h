// What a path names on disk, and its canonical form: the Linux stand-ins for
// reading a file's attributes and resolving a folder to its canonical path.
#pragma once

#include <string>

#include "models/json/expected.h"

namespace pelmo::platform {

enum class EntryKind {
  kUnreadable,  // no such entry, a broken link, no access
  kFolder,
  kRegularFile,
  kOther,
};

// The kind of entry at `path`, links followed (stat).
EntryKind entry_kind(const std::string& path);

// The absolute path with every link, "." and ".." resolved (realpath); the
// failure text is os_error_text of the cause.
Expected<std::string, std::string> canonical_path(const std::string& path);

}  // namespace pelmo::platform
