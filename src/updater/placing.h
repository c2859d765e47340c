// Putting repaired files in place inside the game folder, and the check of
// the relative paths that the manifest and the plan carry.
//
// One file is placed so that a crash at any moment leaves either its old or
// its new content at the target: the staged file is copied to a temporary
// name beside the target and flushed, the old file gets a second name in the
// workspace's backup folder, and the temporary file is renamed over the
// target (a file is never moved away first). A folder standing at a file's
// path is set aside whole in the workspace's set-aside folder, under a name
// that says when and from which path, named in the verification log and
// never deleted: only files go to the backup folder, which is emptied.
// Nothing below the game folder is reached through a link. Every failure is
// UPDATE_FILE_REPLACE_FAILED, but for an entry that placing moved and that
// was not, where it arrived, the entry judged before the move (another
// account exchanged it meanwhile): it is moved back, and the file is refused
// with UPDATE_ENTRY_EXCHANGED naming the entry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/folder.h"
#include "models/app_error.h"

namespace pelmo::updater {

class UpdateFolders;

// One downloaded and checked file in the staging folder.
struct StagedRepairFile {
  std::string path;  // as the plan names it; also the label in messages
  std::string expected_blake3;
  std::string download_url;
  std::string staged_path;
  std::uint64_t size = 0;

  bool operator==(const StagedRepairFile&) const = default;
};

// The path's pieces (split at '/' and '\', trimmed, blank ones dropped)
// joined with '/'. A piece ".", "..", one beginning with a drive ("C:") or
// one holding a NUL is invalid; no piece at all is empty.
Result<std::string> validate_update_path(std::string_view path);

// Where a file of the game folder lies, reached as placing reaches it: the
// folder that holds it, entered piece by piece below the game folder without
// a link, each piece matched to an existing entry regardless of ASCII letter
// case, and the file's name in that folder as it lies on disk (the last
// piece itself when nothing matches). Every step that reads or writes a
// placed file goes through this, so all of them name the same file.
struct ClientFileLocation {
  files::Folder folder;
  std::string name;
};

// `relative` as validate_update_path gives it. With `create`, missing
// folders are made. The error number (ELOOP for a link on the way).
Expected<ClientFileLocation, int> locate_client_file(const files::Folder& game_folder,
                                                     const std::string& relative, bool create);

// The player's message for a failed file operation on `path_text`: the
// close-the-game sentence for a denied access, else the system's text.
AppError update_file_error(const std::string& path_text, int error);

// Places one staged file of `staging` (the command's staging folder) at its
// path below the game folder; whatever stood there (a file, a link) waits in
// the backup folder meanwhile, a folder of the player's own is set aside and
// kept. The new file's own status, taken through its descriptor once it was
// written.
Result<struct stat> replace_repaired_file(const UpdateFolders& folders,
                                          const files::Folder& staging,
                                          const StagedRepairFile& file);

// Every placed file must be a regular file of its staged size.
Result<Unit> finalize_repaired_file(const UpdateFolders& folders,
                                    const std::vector<StagedRepairFile>& placed);

}  // namespace pelmo::updater
