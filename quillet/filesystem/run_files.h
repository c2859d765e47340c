// The run's own files (the manifest, the hash cache, the scan result, the
// progress file and their temporary files), and where they lie: whole-file
// reads and writes, replacing a file by renaming a complete temporary one
// over it, so that a reader (or a crash) only ever sees the old or the new
// content, whether one is there, its removal and its folder's creation.
//
// When the launcher hands over the workspace it checked (see
// common/files/handed_workspace.h), a file that the command line names
// directly in that folder is reached below the handed descriptor, not by its
// path. Any other path is taken as it is written. Either way a link at the
// file's own name is never followed and nothing waits on a FIFO there.
// Errors are the operating system's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/expected.h"
#include "common/files/ownership.h"
#include "common/files/replace_file.h"

namespace pelmo::quillet {

using files::parent_folder;
using files::ReplaceFailure;
using files::with_extension;

// Takes the workspace from the environment, when the launcher handed one
// over, and with it how far owners and modes in the client folder can be
// trusted: the launcher accepts a workspace that others may write only on a
// file system that keeps no modes (common/files/ownership.h). A run by hand
// takes modes as kept. "Failed to open workspace '<path>': <error>" when it
// names no open folder.
Expected<files::Ownership, std::string> take_handed_workspace();

// The descriptor and the path of the workspace that take_handed_workspace
// took; none in a run by hand.
std::optional<std::pair<int, std::string>> handed_workspace();

// Whole-file reads, writes and replacements, as in common/files/replace_file.h.
Expected<std::string, std::string> read_text_file(const std::string& path);
Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content);
Expected<Unit, std::string> write_new_file(const std::string& path, std::string_view content);
// `temporary` lies in the folder of `target`.
Expected<Unit, ReplaceFailure> replace_through(const std::string& target,
                                               const std::string& temporary,
                                               std::string_view content, bool sync = true);

// Creates the folder and every missing folder above it (the handed
// workspace is there already).
Expected<Unit, std::string> create_folders(const std::string& path);

// Whether the path names something whose metadata can be read, a link
// followed to its target (a dangling link counts as nothing).
bool target_exists(const std::string& path);

Expected<Unit, std::string> remove_file(const std::string& path);

}  // namespace pelmo::quillet
