// The game folder and its updater workspace as one update command reaches
// them: each opened once, when the command starts, and every entry below
// them reached below these descriptors without following a link, so that
// the folders the command judged are the ones it works in however their
// paths change meanwhile (a workspace renamed aside, another folder
// exchanged into its place, a link swapped in).
//
// The workspace is used only as files::Folder::open_private admits it: a
// real folder of the user's own that neither its group nor others may
// write, where the file system keeps modes; it then guards every entry it
// holds. Files of it that are not the user's own or that others may write
// (left from a time others could write to it) are removed when it is
// opened; such folders are never entered.
#pragma once

#include <optional>
#include <string>

#include "common/files/folder.h"
#include "common/files/ownership.h"
#include "models/app_error.h"

namespace pelmo::updater {

class UpdateFolders {
 public:
  // The game folder that check_game_folder_for_update opened (the path
  // resolved once, for the whole command) and, below it, the workspace, made
  // when missing. Never fails: a workspace that cannot be opened, or that is
  // refused, is kept as its error, which prepare_updater_workspace returns at
  // its step.
  static UpdateFolders open(files::Folder game);
  // The same for a game folder opened at a path the caller resolved itself.
  static UpdateFolders open(std::string game_path);

  UpdateFolders(UpdateFolders&&) noexcept = default;
  UpdateFolders& operator=(UpdateFolders&&) noexcept = default;

  // The game folder's canonical path, as the log, the verification slot and
  // the kept plan name it.
  const std::string& path() const { return path_; }
  const files::Folder& game() const { return game_; }
  // The workspace; a closed folder (every operation on it fails) while
  // workspace_error() holds an error.
  const files::Folder& workspace() const { return workspace_; }
  const std::optional<AppError>& workspace_error() const { return workspace_error_; }
  // How the entries of the game folder are judged: the workspace's
  // judgement of its file system.
  files::Ownership ownership() const { return workspace_.ownership(); }

 private:
  UpdateFolders() = default;
  std::string path_;
  files::Folder game_;
  files::Folder workspace_;
  std::optional<AppError> workspace_error_;
};

}  // namespace pelmo::updater
