// A folder reached through its descriptor, and the file operations below
// it that both programs make inside a client folder, on Linux.
//
// - A folder is opened once and every entry below it is reached relative to
//   its descriptor, piece by piece, without following a link at any step
//   (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link on the way fails
//   with ELOOP, so nothing is ever read or written outside the folder.
// - A piece that is not there in its own spelling matches an existing entry
//   whose name differs only in ASCII letter case, and that entry keeps its
//   spelling on disk, the way the client file hasher finds files.
// - The Windows read-only attribute has no counterpart to clear: deleting or
//   renaming over a file needs no write bit on the file itself, so no mode
//   is ever changed by name (a link swapped in would be followed).
// - Renames, copies and deletions pass a fault seam first, so that tests
//   (which may run as root, where permissions do not fail) can make chosen
//   ones fail with a chosen error number.
//
// Errors are error numbers (0: none), never to be dropped unread;
// os_error_text gives their text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/expected.h"
#include "common/base/unique_fd.h"
#include "common/files/ownership.h"

namespace pelmo::files {

// Whether the error is a denied access (EACCES or EPERM).
bool is_access_denied(int error);

enum class FileOperation { kRename, kCopy, kDelete };

// Called before each rename, copy and deletion with the full path of the
// entry that the operation writes (the destination of a rename or copy, the
// deleted entry); a non-zero return fails the operation with that error
// number. None: nothing fails on purpose.
using FileFaultHook = std::function<int(FileOperation, const std::string& path)>;
void set_file_fault_hook(FileFaultHook hook);

// The permission bits of a file written into a folder: `bits` less the
// umask, or exactly `bits` when `exact`.
struct FileMode {
  mode_t bits = 0644;
  bool exact = false;
};

// Whether the entry whose own attributes these are (a link not followed)
// is a folder of the user's own that neither its group nor others may write
// to: only such a folder's documents are the user's. The reason in `error`
// when it is not.
bool is_private_folder(const struct stat& st, std::string* error = nullptr);
// The same, with "writable by nobody else" as `ownership` judges it (a
// group of the user's alone may write the folder where it knows one).
bool is_private_folder(const struct stat& st, const Ownership& ownership,
                       std::string* error = nullptr);

// Why a folder could not be opened as a private one.
struct FolderRefusal {
  int error = 0;       // the system's error number; 0 when the folder failed the rule
  std::string reason;  // the system's text, or what breaks the rule
};

// Why the folder that a path names was not opened.
struct PathRefusal {
  enum class Why {
    kSystem,        // the system's error number says why
    kNotSticky,     // others may write to `folder`, which is not sticky
    kOwnedByOther,  // `folder` belongs to an account other than the user and root
    kEntryOfOther,  // in `folder`, which others may write to, the entry on the way is another's
  };
  Why why = Why::kSystem;
  int error = 0;          // for kSystem
  std::string folder;     // the folder on the way that another account could change
  bool at_end = false;    // the error concerns the path's last name
  bool creating = false;  // the error came of making a missing folder
};

// An open folder. Move-only; closes its descriptor at the end of its scope.
//
// A folder that open_private opened, and every folder reached below it,
// guards what it holds: an entry that is opened, entered or copied from
// must be the user's own and writable by nobody else wherever the file
// system keeps modes (Ownership::private_to_user). One that is not
// fails with kNotPrivateToUser and is never read or entered; it can
// still be removed, or renamed over, by its name.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens a folder by its path (a link given here is followed: the path is
  // one the launcher resolved itself).
  static Expected<Folder, int> open(const std::string& path);
  // Takes over the open descriptor `fd` (one inherited from the launcher)
  // as the folder at `path`; ENOTDIR when it is open on no folder, and the
  // descriptor is then left alone.
  static Expected<Folder, int> adopt(int fd, std::string path);

  // Opens the folder that `path` names (absolute, or below the working
  // folder), resolving each of its names, and those of every link on the
  // way, itself, and only where no account but the user and root could
  // change what they name: each folder in which a name is looked up must be
  // the user's or root's, and where others may write to it, it must be
  // sticky and the entry looked up the user's or root's. A folder of the
  // user's own that others may write to on a file system that keeps no modes
  // (modes_kept_at) passes as it is. With `create`, missing folders are made
  // (in folders that passed). Its path() is the canonical one, links
  // resolved; it guards nothing, as open() does.
  static Expected<Folder, PathRefusal> open_unchangeable(const std::string& path, bool create);

  // The folder `name` below `parent` for the launcher's documents inside a
  // folder that others may shape (the updater workspace in the game
  // folder), opened without following a link and judged on what was
  // opened. A link, anything but a folder, and a folder of another owner are
  // refused as is_private_folder refuses them. So is a folder of the
  // user's own that others may write (its group too, unless that group is
  // the user's alone: Ownership), wherever a change of its modes takes
  // (modes_kept_at asks, and leaves it as it was); where the file system
  // keeps no modes (FAT, NTFS through FUSE, many network shares) it is used
  // as it is: every entry below it is still reached below its descriptor
  // without following a link (ownership() then says that modes are not
  // kept). With `create`, a missing folder is made 0700 (less the umask). A
  // folder that fails is never entered. ENOENT when it is not there.
  static Expected<Folder, FolderRefusal> open_private(const Folder& parent, const std::string& name,
                                                      bool create);

  // Whether the folder guards its entries (see above), and its judgement of
  // them, made once as the folder was opened and shared by every folder
  // reached below it; an unguarded folder answers with modes kept, every
  // group counted as shared.
  bool guarded() const { return guard_.has_value(); }
  Ownership ownership() const { return guard_.value_or(Ownership()); }

  // The folder reached through `pieces` below this one, each matched to an
  // existing entry as described above; with `create`, missing pieces are
  // made. ELOOP for a link on the way, ENOTDIR for a file in the way,
  // kNotPrivateToUser for a folder that a guarded one refuses.
  Expected<Folder, int> descend(const std::vector<std::string>& pieces, bool create) const;

  // The entry's name as it lies on disk, by the one rule of
  // common/files/client_files.h: `name` itself when an entry of that exact
  // name exists, else the lowest in byte order of the entries whose names
  // equal it in ASCII letters regardless of case, else `name`.
  std::string entry_name(std::string_view name) const;

  // The names of the folder's entries, "." and ".." left out; the system's
  // error number when it cannot be listed.
  Expected<std::vector<std::string>, int> entries() const;

  // The entry's own attributes (a link is not followed); none when absent.
  std::optional<struct stat> stat_entry(const std::string& name) const;

  // Deletes a file or link entry.
  [[nodiscard]] int remove(const std::string& name) const;
  // Renames the entry over `to` in `to_folder`, replacing what is there.
  [[nodiscard]] int rename_to(const std::string& from, const Folder& to_folder,
                              const std::string& to) const;
  // A second name in `to_folder` for the file `from` (no link followed).
  [[nodiscard]] int link_to(const std::string& from, const Folder& to_folder,
                            const std::string& to) const;
  // Writes the regular file `from` of this folder (no link followed) into
  // `to` of `to_folder` and flushes it to the disk. `to` is made anew with
  // `mode`: whatever lay at the name is removed first and the file created
  // exclusively, so nothing found there is written through, opened or kept
  // (EEXIST when someone takes the name in between). With `made`, the new
  // file's own status once it is written.
  [[nodiscard]] int copy_to(const std::string& from, const Folder& to_folder, const std::string& to,
                            FileMode mode = {}, struct stat* made = nullptr) const;
  // Writes the regular file at `source` (a link at its last step is not
  // followed) into `to`, made anew as copy_to makes it, and flushes it.
  [[nodiscard]] int copy_in(const std::string& source, const std::string& to,
                            FileMode mode = {}) const;
  // Opens the entry for reading only when it is a regular file (as
  // open_regular_file below).
  Expected<UniqueFd, int> open_regular(const std::string& name) const;
  // Opens the entry `name` only when it is a regular file (no link
  // followed, never waiting on a FIFO or a device; EISDIR or EINVAL for what
  // is not one; with O_CREAT, made with `mode` less the umask); the
  // descriptor or the error number.
  Expected<UniqueFd, int> open_file(const std::string& name, int flags, mode_t mode = 0644) const;
  // Removes the entry: a folder with everything in it, anything else (a
  // link included) by itself. Nothing is reached through a link, and a
  // guarded folder never enters a folder it refuses. 0 when it is gone (or
  // was never there), else the first error number; `failed`, when given,
  // then receives the full path of the entry it could not remove.
  [[nodiscard]] int remove_tree(const std::string& name, std::string* failed = nullptr) const;
  // Flushes the folder's entries to the disk.
  [[nodiscard]] int sync() const;

  int fd() const { return fd_; }
  // The folder's path, for messages and the fault seam.
  const std::string& path() const { return path_; }
  std::string child_path(std::string_view name) const;

 private:
  Folder(int fd, std::string path, std::optional<Ownership> guard = std::nullopt)
      : fd_(fd), path_(std::move(path)), guard_(guard) {}
  // 0 when the open entry may be used here, else kNotPrivateToUser.
  int vouch_for(int fd) const;
  int fd_ = -1;
  std::string path_;
  std::optional<Ownership> guard_;
};

// A folder shared, read-only, by the tasks of one command.
using SharedFolder = std::shared_ptr<const Folder>;

// Opens a regular file for reading; a link at the last step, a folder, a
// FIFO or a device is refused (ELOOP, EISDIR or EINVAL) without being read.
Expected<UniqueFd, int> open_regular_file(const std::string& path);
// The same for the entry `name` of the folder open at `dir_fd`.
Expected<UniqueFd, int> open_regular_file_at(int dir_fd, const std::string& name);

}  // namespace pelmo::files
