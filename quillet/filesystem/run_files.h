// The run's own files (the manifest, the hash cache, the scan result, the
// progress file and their temporary files), and where they lie: whole-file
// reads and writes, replacing a file by renaming a complete temporary one
// over it, so that a reader (or a crash) only ever sees the old or the new
// content, whether one is there, its removal and its folder's creation.
//
// When the launcher hands over the workspace it checked (see
// common/files/handed_workspace.h), a file that the command line names
// directly in that folder is reached below the handed folder, not by its
// path. Any other path is taken as it is written. Either way a link at the
// file's own name is never followed and nothing waits on a FIFO there.
// Errors are the operating system's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/expected.h"
#include "common/files/folder.h"
#include "common/files/ownership.h"
#include "common/files/replace_file.h"

namespace pelmo::quillet {

using files::parent_folder;
using files::ReplaceFailure;
using files::with_extension;

// Where the run's own files lie, for every step that reads or writes one.
class RunFiles {
 public:
  // Every path as it is written (a run by hand).
  RunFiles() = default;
  // The files named directly in the handed workspace below it.
  explicit RunFiles(files::Folder workspace) : workspace_(std::move(workspace)) {}

  // Whole-file reads, writes and replacements, as in
  // common/files/replace_file.h.
  Expected<std::string, std::string> read_text_file(const std::string& path) const;
  Expected<Unit, std::string> write_whole_file(const std::string& path,
                                               std::string_view content) const;
  Expected<Unit, std::string> write_new_file(const std::string& path,
                                             std::string_view content) const;
  // `temporary` lies in the folder of `target`.
  Expected<Unit, ReplaceFailure> replace_through(const std::string& target,
                                                 const std::string& temporary,
                                                 std::string_view content, bool sync = true) const;
  // Creates the folder and every missing folder above it (the handed
  // workspace is there already).
  Expected<Unit, std::string> create_folders(const std::string& path) const;
  // Whether the path names something whose metadata can be read, a link
  // followed to its target (a dangling link counts as nothing).
  bool target_exists(const std::string& path) const;
  Expected<Unit, std::string> remove_file(const std::string& path) const;

  // The handed workspace; none in a run by hand.
  const std::optional<files::Folder>& workspace() const { return workspace_; }

  // A run by hand's: every path as it is written.
  static const RunFiles& by_path();

 private:
  struct Place {
    int dir_fd;
    std::string name;
  };
  Place place_of(const std::string& path) const;

  std::optional<files::Folder> workspace_;
};

// The folders the launcher handed over, taken from the environment.
struct HandedFolders {
  // How far owners and modes in the client folder can be trusted: the
  // launcher accepts a workspace that others may write only on a file system
  // that keeps no modes (common/files/ownership.h). A run by hand takes
  // modes as kept.
  files::Ownership ownership;
  RunFiles run_files;
  // The game folder, named by `client_dir` (--client-dir) in the texts.
  std::optional<files::Folder> client;
};

// "Failed to open workspace '<path>': <error>" when the workspace variables
// name no open folder, "Failed to open client folder '<client_dir>':
// <error>" when the client's does not. A run by hand sets none of them.
Expected<HandedFolders, std::string> take_handed_folders(const std::string& client_dir);

}  // namespace pelmo::quillet
