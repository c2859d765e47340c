#include "updater/update_folders.h"

#include <sys/stat.h>

#include <vector>

#include "common/files/handed_workspace.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

// Removes the workspace's own entries that are no folder and that the
// workspace refuses: documents others wrote or may write are not the
// user's, and go before any step reads one. Folders stay; a step that needs
// one refuses it.
void remove_foreign_files(const files::Folder& workspace) {
  files::Ownership ownership = workspace.ownership();
  if (!ownership.modes_kept()) return;
  auto names = workspace.entries();
  if (!names) return;
  std::vector<std::string> foreign;
  for (std::string& name : *names) {
    auto st = workspace.stat_entry(name);
    if (!st || S_ISDIR(st->st_mode)) continue;
    if (!ownership.private_to_user(*st)) foreign.push_back(std::move(name));
  }
  for (const std::string& name : foreign)
    (void)workspace.remove(name);  // a later step reports what stays
}

}  // namespace

UpdateFolders UpdateFolders::open(std::string game_path) {
  auto game = files::Folder::open(game_path);
  if (!game) {
    UpdateFolders folders;
    folders.path_ = std::move(game_path);
    folders.workspace_error_ =
        preparation_error("The launcher could not prepare its updater workspace.");
    return folders;
  }
  return open(std::move(game).value());
}

UpdateFolders UpdateFolders::open(files::Folder game) {
  UpdateFolders folders;
  folders.path_ = game.path();
  const std::string workspace = workspace_path(folders.path_);
  folders.game_ = std::move(game);
  auto opened =
      files::Folder::open_private(folders.game_, files::kWorkspaceFolderName, /*create=*/true);
  if (!opened) {
    const files::FolderRefusal& refusal = opened.error();
    folders.workspace_error_ = preparation_error(
        refusal.error != 0 ? std::string("The launcher could not prepare its updater workspace.")
                           : "The launcher could not prepare its updater workspace at '" +
                                 workspace + "': " + refusal.reason + ".");
    return folders;
  }
  folders.workspace_ = std::move(opened).value();
  remove_foreign_files(folders.workspace_);
  return folders;
}

}  // namespace pelmo::updater
