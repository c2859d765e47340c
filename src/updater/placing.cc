#include "updater/placing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "common/base/date_time.h"
#include "common/base/error_text.h"
#include "common/base/text.h"
#include "common/files/client_path_forms.h"
#include "common/files/folder.h"
#include "common/files/replace_file.h"
#include "core/game_program.h"
#include "platform/local_data.h"
#include "platform/moved_entry.h"
#include "updater/path_rules.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo::updater {

namespace {

constexpr const char* kReplaceFailed = "UPDATE_FILE_REPLACE_FAILED";
constexpr const char* kEntryExchanged = "UPDATE_ENTRY_EXCHANGED";
constexpr const char* kInvalidPath = "The launcher received an invalid update path.";
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kRetryPause{300};

AppError replace_error(std::string message) {
  return app_error(kReplaceFailed, std::move(message));
}

std::vector<std::string> split_pieces(const std::string& relative) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    out.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// A link or a way out on the road to the target makes the path invalid.
bool is_escape(int error) { return error == ELOOP || error == EXDEV; }

// A replaced file keeps the read and execute bits of the one it replaces; a
// new one gets the usual ones. Nobody else may write a placed file: others
// never, its group only where `group_of_one` (another account in that group
// could change it within the second that the hash cache remembers). The
// game's own program, which the launcher starts, is executable for the user
// either way.
files::FileMode placed_file_mode(const std::optional<struct stat>& replaced, bool game_program,
                                 bool group_of_one) {
  files::FileMode mode{static_cast<mode_t>(game_program ? 0755 : 0644), false};
  if (replaced && S_ISREG(replaced->st_mode))
    mode = {static_cast<mode_t>(replaced->st_mode & 0777), true};
  if (game_program) mode.bits |= S_IXUSR;
  mode.bits &= static_cast<mode_t>(~S_IWOTH);
  if (!group_of_one) mode.bits &= static_cast<mode_t>(~S_IWGRP);
  return mode;
}

// Whether a file made in `folder` gets a group of the user's alone whichever
// of the two it is given: its folder's (where the folder hands its group
// down, or the file system always does so) or the user's own.
bool new_file_group_is_private(const files::Folder& folder, const files::Ownership& ownership) {
  struct stat st {};
  return ::fstat(folder.fd(), &st) == 0 && ownership.group_is_private(st.st_gid) &&
         ownership.group_is_private(::getegid());
}

// Several tries of one operation, 300 ms apart; the last error, or 0.
template <class F>
int with_retries(F attempt) {
  int error = 0;
  for (int i = 1; i <= kAttempts; ++i) {
    if (i > 1) std::this_thread::sleep_for(kRetryPause);
    error = attempt();
    if (error == 0) return 0;
  }
  return error;
}

// Deletes a leftover entry; nothing to do when it is not there. Deleting
// needs no write bit on the entry itself, so no mode is changed first: the
// name may hold a link to a file elsewhere by the time a change reached it.
Result<Unit> discard_update_file(const files::Folder& folder, const std::string& name,
                                 const std::string& path_text) {
  if (!folder.stat_entry(name)) return Unit{};
  if (int error = folder.remove(name)) return unexpected(update_file_error(path_text, error));
  return Unit{};
}

// Renames `from` over `to`; across file systems, copies through a temporary
// file in the destination folder and renames that over `to`. A rename needs
// no write bit on either file, so none is given.
int move_once(const files::Folder& from_folder, const std::string& from,
              const files::Folder& to_folder, const std::string& to) {
  int error = from_folder.rename_to(from, to_folder, to);
  if (error != EXDEV) return error;
  std::string temporary = files::with_extension(to, "pelmo-moving");
  // A temporary that cannot be removed is a leftover; the error told is the
  // step's that failed.
  if (int copied = from_folder.copy_to(from, to_folder, temporary)) {
    (void)to_folder.remove(temporary);
    return copied;
  }
  if (int renamed = to_folder.rename_to(temporary, to_folder, to)) {
    (void)to_folder.remove(temporary);
    return renamed;
  }
  return from_folder.remove(from);
}

Result<Unit> move_file_with_retry(const files::Folder& from_folder, const std::string& from,
                                  const files::Folder& to_folder, const std::string& to,
                                  const std::string& path_text) {
  int error = with_retries([&] { return move_once(from_folder, from, to_folder, to); });
  if (error != 0) return unexpected(update_file_error(path_text, error));
  return Unit{};
}

// The refusal of a file whose entry at `path` was not the one judged when a
// rename carried it.
AppError exchanged_error(const std::string& label, const std::string& path) {
  return app_error(kEntryExchanged,
                   "The launcher could not update '" + label + "': the entry '" + path +
                       "' was exchanged for another one while the repair moved it, so it was "
                       "put back and the file was not placed.");
}

// Whatever a rename carried is judged where it arrived, as the entry that
// now stands at the new name. One that is not the entry judged at the old
// name (another account exchanged it meanwhile) goes back where it came
// from, or beside it when that name was taken again, and the file is
// refused: nothing of another account's is kept in the workspace or left at
// a file's path by a repair.
Result<Unit> judge_moved(const files::Folder& from_folder, const std::string& from,
                         const files::Folder& to_folder, const std::string& to,
                         platform::EntryIdentity judged, const std::string& label) {
  auto arrived = platform::entry_identity(to_folder, to);
  if (arrived && *arrived == judged) return Unit{};
  if (arrived) {
    int back = platform::rename_without_replacing(to_folder, to, from_folder, from);
    if (back == EEXIST || back == ENOTEMPTY) {
      (void)platform::rename_without_replacing(to_folder, to, from_folder,
                                               files::with_extension(from, "pelmo-returned"));
    }
  }
  return unexpected(exchanged_error(label, from_folder.child_path(from)));
}

// Where a folder found at a file's path is kept: below the workspace's
// set-aside folder, in a folder named for when it was set aside (the UTC
// time without the colons that not every file system takes in a name),
// under its client path. The launcher never deletes or reads it.
struct SetAsideFolder {
  files::Folder holder;
  std::string name;
};

std::string set_aside_stamp(UtcDateTime now) {
  std::string text = format_rfc3339(UtcDateTime::from_unix_millis(now.unix_millis()));
  std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
  return text;
}

// Moves the folder `target` of `parent`, judged as `judged`, to its own
// place in the workspace.
Result<SetAsideFolder> set_aside_folder(const UpdateFolders& folders, const files::Folder& parent,
                                        const std::string& target,
                                        const std::vector<std::string>& pieces,
                                        const struct stat& judged, const std::string& label) {
  std::vector<std::string> where = {"set-aside", set_aside_stamp(UtcDateTime::now())};
  where.insert(where.end(), pieces.begin(), pieces.end());
  auto holder = folders.workspace().descend(where, /*create=*/true);
  if (!holder) return unexpected(update_file_error(label, holder.error()));
  if (int error = platform::rename_without_replacing(parent, target, *holder, target))
    return unexpected(update_file_error(label, error));
  PELMO_TRY(
      judge_moved(parent, target, *holder, target, platform::EntryIdentity::of(judged), label));
  return SetAsideFolder{std::move(holder).value(), target};
}

void log_set_aside(const UpdateFolders& folders, const SetAsideFolder& aside,
                   const std::string& label) {
  append_verification_log(folders, "Set aside the folder found at the file's path '" + label +
                                       "': it is kept, with everything in it, at '" +
                                       aside.holder.child_path(aside.name) + "'.");
}

}  // namespace

Result<std::string> validate_update_path(std::string_view path) {
  auto relative = files::client_relative_path(path);
  if (relative) return std::move(relative).value();
  if (relative.error() == files::RelativePathProblem::kLeavesFolder) {
    return unexpected(app_error(kReplaceFailed, kInvalidPath));
  }
  return unexpected(app_error(kReplaceFailed, "The launcher received an empty update path."));
}

Expected<ClientFileLocation, int> locate_client_file(const files::Folder& game_folder,
                                                     const std::string& relative, bool create) {
  std::vector<std::string> pieces = split_pieces(relative);
  std::string wanted = pieces.back();
  pieces.pop_back();
  auto parent = game_folder.descend(pieces, create);
  PELMO_TRY(parent);
  std::string name = parent->entry_name(wanted);
  return ClientFileLocation{std::move(parent).value(), std::move(name)};
}

AppError update_file_error(const std::string& path_text, int error) {
  if (files::is_access_denied(error)) {
    return replace_error(
        "The launcher could not update '" + path_text +
        "' because Windows denied access. Please close the game and any tools using the client "
        "folder, then try again.");
  }
  return replace_error("The launcher could not update '" + path_text +
                       "': " + os_error_text(error));
}

Result<struct stat> replace_repaired_file(const UpdateFolders& folders,
                                          const files::Folder& staging,
                                          const StagedRepairFile& file) {
  const std::string& label = file.path;
  auto rel = validate_update_path(file.path);
  PELMO_TRY(rel);
  std::vector<std::string> pieces = split_pieces(*rel);
  pieces.pop_back();

  auto location = locate_client_file(folders.game(), *rel, /*create=*/true);
  if (!location) {
    if (is_escape(location.error())) return unexpected(app_error(kReplaceFailed, kInvalidPath));
    return unexpected(
        replace_error("The launcher could not create the destination folder for '" + label + "'."));
  }
  const files::Folder* parent = &location->folder;
  const std::string& target = location->name;
  std::string temporary = files::with_extension(target, "pelmo-updating");

  if (auto discarded = discard_update_file(*parent, temporary, label); !discarded)
    return unexpected(discarded.error());

  std::vector<std::string> backup_pieces = {"backup"};
  backup_pieces.insert(backup_pieces.end(), pieces.begin(), pieces.end());
  auto backup = folders.workspace().descend(backup_pieces, /*create=*/true);
  if (!backup) {
    if (is_escape(backup.error())) return unexpected(app_error(kReplaceFailed, kInvalidPath));
    return unexpected(
        replace_error("The launcher could not prepare the backup folder for '" + label + "'."));
  }

  // The staged file is read from the command's staging folder, reached like
  // every entry of the workspace: never through a link.
  const std::string staged_name = file.staged_path.substr(file.staged_path.find_last_of('/') + 1);
  if (files::parent_folder(file.staged_path) != staging.path())
    return unexpected(update_file_error(label, ENOENT));
  std::optional<struct stat> replaced = parent->stat_entry(target);
  files::FileMode mode = placed_file_mode(replaced, is_game_program_path(*rel),
                                          new_file_group_is_private(*parent, folders.ownership()));
  // Each attempt makes the temporary file anew: nothing another user left
  // at its name between two steps is written through or waited on. What it
  // made is what the hash cache records.
  struct stat made {};
  int copied =
      with_retries([&] { return staging.copy_to(staged_name, *parent, temporary, mode, &made); });
  if (copied != 0) return unexpected(update_file_error(label, copied));

  // Whatever stood at the target waits until the new file is in place: a
  // file by a second name in the backup folder, so that the target stays in
  // place (across file systems a copy stands in for it); a folder, which
  // may hold anything of the player's, is set aside whole in a place of its
  // own and kept there.
  const bool had_file = replaced && !S_ISDIR(replaced->st_mode);
  const bool had_folder = replaced && S_ISDIR(replaced->st_mode);
  // A folder of another account's is not taken into the workspace.
  if (had_folder && !folders.ownership().private_to_user(*replaced)) {
    (void)parent->remove(temporary);
    return unexpected(update_file_error(label, kNotPrivateToUser));
  }
  std::optional<SetAsideFolder> aside;
  if (had_folder) {
    auto set = set_aside_folder(folders, *parent, target, pieces, *replaced, label);
    if (!set) {
      (void)parent->remove(temporary);
      return unexpected(set.error());
    }
    aside = std::move(set).value();
  }
  if (had_file) {
    std::string failed;
    if (int error = backup->remove_tree(target, &failed))
      return unexpected(update_file_error(label, error));
    int kept = parent->link_to(target, *backup, target);
    bool linked = kept == 0;
    if (kept == EXDEV || kept == EPERM) kept = parent->copy_to(target, *backup, target);
    if (kept != 0) {
      (void)parent->remove(temporary);
      return unexpected(update_file_error(label, kept));
    }
    // A second name is the file judged only when nobody exchanged it in
    // between; the copy is the player's own.
    if (linked &&
        platform::entry_identity(*backup, target) != platform::EntryIdentity::of(*replaced)) {
      (void)backup->remove(target);
      (void)parent->remove(temporary);
      return unexpected(exchanged_error(label, parent->child_path(target)));
    }
  }

  // What the target held goes back to it (one try, its failure unreported:
  // a folder that cannot go back stays kept where it was set aside).
  auto put_back = [&] {
    if (aside && platform::rename_without_replacing(aside->holder, aside->name, *parent, target))
      log_set_aside(folders, *aside, label);
    if (had_file) (void)platform::rename_without_replacing(*backup, target, *parent, target);
  };
  auto moved = move_file_with_retry(*parent, temporary, *parent, target, label);
  if (!moved) {
    // The target was never touched: only the leftovers go.
    (void)parent->remove(temporary);
    put_back();
    if (had_file) (void)backup->remove(target);
    return unexpected(moved.error());
  }
  if (auto judged = judge_moved(*parent, temporary, *parent, target,
                                platform::EntryIdentity::of(made), label);
      !judged) {
    // What arrived went back to the temporary name it was exchanged into,
    // and is not the launcher's to delete.
    put_back();
    return unexpected(judged.error());
  }
  // The file is in place: a flush or a removal of what the backup kept that
  // fails undoes nothing of it.
  (void)parent->sync();
  if (aside) log_set_aside(folders, *aside, label);
  if (had_file) (void)backup->remove(target);
  return made;
}

Result<Unit> finalize_repaired_file(const UpdateFolders& folders,
                                    const std::vector<StagedRepairFile>& placed) {
  for (const StagedRepairFile& file : placed) {
    auto rel = validate_update_path(file.path);
    PELMO_TRY(rel);
    auto confirm_error = [&] {
      return unexpected(
          replace_error("The launcher could not confirm the repaired file '" + file.path + "'."));
    };
    auto location = locate_client_file(folders.game(), *rel, /*create=*/false);
    if (!location) return confirm_error();
    auto st = location->folder.stat_entry(location->name);
    if (!st) return confirm_error();
    if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != file.size) {
      return unexpected(
          replace_error("The launcher could not finalize the repaired file '" + file.path + "'."));
    }
  }
  return Unit{};
}

}  // namespace pelmo::updater
