// Whose word an entry of the game folder is, as far as its owner and its
// modes can tell: the one judgement that the launcher and the client file
// hasher make of what they find there.
//
// Another account may share the game folder (a group folder), so what lies
// in it is trusted only where its owner and modes vouch for it: an entry is
// writable by nobody else when it is the user's own, others may not write
// it, and its group may write it only where that group is the user's alone
// (group_is_private). Many systems give every user such a group and a umask
// of 002, so the player's own files let their group write; in a group that
// another account is in, that is the other account's write. An entry of the
// updater workspace is used only when it is writable by nobody else; the
// game program the launcher starts, and a client file whose remembered size
// and time may stand for its content, may also be root's (root may write
// anything anyway), but nobody else may be able to write them: only a
// file's owner can set its modification time back, yet anyone who may write
// it can change it within the second that a remembered time holds.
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

#include <optional>

namespace pelmo::files {

// Whether neither the group nor others may write to the entry, whatever
// the group is: what the launcher makes of its own documents.
inline bool writable_by_owner_only(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the file system of the folder open at `fd` keeps permission modes.
// A folder that others may not write says so by itself. One of the user's
// own that others may write is asked: its modes are tightened through the
// descriptor and, where that takes, put back as they were, so that the
// folder is left as it was found. Of a folder of another owner's, whose
// modes the user cannot change, they are taken as kept.
bool modes_kept_at(int fd);

// The group that holds no account but `user`: his primary group, where its
// member list names nobody else and no other account has it as its primary
// group. None where he has no account entry, where a lookup fails, and where
// the group is shared: then every group counts as shared.
std::optional<gid_t> private_group_of(uid_t user);

class Ownership {
 public:
  // Modes kept, for the running user, and made without a lookup: every
  // group counts as shared. The strict judgement, for what the launcher
  // keeps only to itself.
  Ownership() = default;
  // For `user`, whose group of one is looked up here: made once per
  // command by what judges that command's entries, and copied from there.
  explicit Ownership(bool modes_kept, uid_t user = ::geteuid())
      : modes_kept_(modes_kept), user_(user) {
    if (std::optional<gid_t> group = private_group_of(user)) {
      has_private_group_ = true;
      private_group_ = *group;
    }
  }

  bool modes_kept() const { return modes_kept_; }
  uid_t user() const { return user_; }
  // The same judgement of a file system that keeps modes, or not.
  Ownership with_modes_kept(bool kept) const {
    Ownership other = *this;
    other.modes_kept_ = kept;
    return other;
  }

  // Whether the group holds no account but the user (private_group_of).
  bool group_is_private(gid_t group) const { return has_private_group_ && private_group_ == group; }

  // Whether, by its owner and its modes, nobody but the user may write to
  // the entry: the file system keeps modes, it is the user's own, others
  // may not write it and its group only where that group is his alone.
  bool writable_by_nobody_else(const struct stat& st) const {
    return modes_kept_ && st.st_uid == user_ && closed_to_others(st);
  }

  // The user's own and writable by nobody else where modes say so: what the
  // workspace may hold.
  bool private_to_user(const struct stat& st) const {
    return !modes_kept_ || writable_by_nobody_else(st);
  }

  // The user's or root's, and nobody else may write to it, where modes say
  // so: the game program that is started.
  bool changeable_only_by_user_or_root(const struct stat& st) const {
    return !modes_kept_ || ((st.st_uid == user_ || st.st_uid == 0) && closed_to_others(st));
  }

  // A size and time remembered for the file still stand for its content:
  // nobody but the user or root can have changed it since (see above).
  bool times_trusted(const struct stat& st) const { return changeable_only_by_user_or_root(st); }

  // By its modes alone, whoever owns it: others may not write the entry, and
  // its group only where it is the user's alone.
  bool closed_to_others(const struct stat& st) const {
    return (st.st_mode & S_IWOTH) == 0 &&
           ((st.st_mode & S_IWGRP) == 0 || group_is_private(st.st_gid));
  }

 private:
  bool modes_kept_ = true;
  uid_t user_ = ::geteuid();
  bool has_private_group_ = false;
  gid_t private_group_ = 0;
};

// Whether the file system of a workspace that the launcher accepted, whose
// status this is, keeps permission modes (see above): the workspace is
// writable by nobody else, as `judge` (with modes kept) finds it.
inline bool modes_kept_in(const struct stat& workspace, const Ownership& judge) {
  return judge.with_modes_kept(true).writable_by_nobody_else(workspace);
}

// How the game folder open at `game_fd` is judged by an operation that does
// not open its workspace itself (the game's launch): by its workspace
// `workspace_name` when that is a folder of the user's own (modes_kept_at),
// else with modes kept.
Ownership ownership_of_game_folder(int game_fd, const char* workspace_name);

}  // namespace pelmo::files
