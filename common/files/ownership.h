// Whose word an entry of the game folder is, as far as its owner and its
// modes can tell: the one judgement that the launcher and the client file
// hasher make of what they find there.
//
// Another account may share the game folder (a group folder), so what lies
// in it is trusted only where its owner and modes vouch for it: an entry of
// the updater workspace, and the game program the launcher starts, only when
// they are the user's own and nobody else may write to them; a remembered
// size and time of a client file only when the user or root owns it, since
// only a file's owner can set its modification time back.
//
// Where the file system keeps no permission modes (FAT, NTFS through FUSE,
// many shares), every entry shows the same owner and bits whoever wrote it:
// they say nothing there, and nothing is held against an entry for them.
// Which of the two a game folder is, both programs read off its workspace:
// the launcher refuses a workspace that others may write wherever a change
// of its modes takes (modes_kept_at), so a workspace that it accepted and
// that still lets others write is one on a file system that keeps no modes
// (modes_kept_in).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pelmo::files {

// Whether neither the group nor others may write to the entry.
inline bool writable_by_owner_only(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the file system of a workspace that the launcher accepted, whose
// status this is, keeps permission modes (see above).
inline bool modes_kept_in(const struct stat& workspace) {
  return writable_by_owner_only(workspace);
}

// Whether the file system of the folder open at `fd` keeps permission modes.
// A folder that others may not write says so by itself. One of the user's
// own that others may write is asked: its modes are tightened through the
// descriptor and, where that takes, put back as they were, so that the
// folder is left as it was found. Of a folder of another owner's, whose
// modes the user cannot change, they are taken as kept.
bool modes_kept_at(int fd);

class Ownership {
 public:
  // Modes kept, for the running user.
  Ownership() = default;
  explicit Ownership(bool modes_kept, uid_t user = ::geteuid())
      : modes_kept_(modes_kept), user_(user) {}

  bool modes_kept() const { return modes_kept_; }
  uid_t user() const { return user_; }

  // The user's own and writable by nobody else: what the workspace may hold,
  // and the game program that is started.
  bool private_to_user(const struct stat& st) const {
    return !modes_kept_ || (st.st_uid == user_ && writable_by_owner_only(st));
  }

  // Owned by the user or by root, so that nobody else can have set its
  // modification time back: a size and time remembered for the file still
  // stand for its content.
  bool times_trusted(const struct stat& st) const {
    return !modes_kept_ || st.st_uid == user_ || st.st_uid == 0;
  }

 private:
  bool modes_kept_ = true;
  uid_t user_ = ::geteuid();
};

// How the game folder open at `game_fd` is judged by an operation that does
// not open its workspace itself (the game's launch): by its workspace
// `workspace_name` when that is a folder of the user's own (modes_kept_at),
// else with modes kept.
Ownership ownership_of_game_folder(int game_fd, const char* workspace_name);

}  // namespace pelmo::files
