#include "updater/update_folders.h"

#include <dirent.h>
#include <fcntl.h>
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
void remove_foreign_files(const platform::Folder& workspace) {
  files::Ownership ownership = workspace.ownership();
  if (!ownership.modes_kept()) return;
  int listing = ::openat(workspace.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> foreign;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(workspace.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    if (!ownership.private_to_user(st)) foreign.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const std::string& name : foreign)
    (void)workspace.remove(name);  // a later step reports what stays
}

}  // namespace

UpdateFolders UpdateFolders::open(std::string game_path) {
  UpdateFolders folders;
  folders.path_ = std::move(game_path);
  const std::string workspace = workspace_path(folders.path_);
  auto game = platform::Folder::open(folders.path_);
  if (!game) {
    folders.workspace_error_ =
        preparation_error("The launcher could not prepare its updater workspace.");
    return folders;
  }
  folders.game_ = std::move(game).value();
  auto opened =
      platform::Folder::open_private(folders.game_, files::kWorkspaceFolderName, /*create=*/true);
  if (!opened) {
    const platform::FolderRefusal& refusal = opened.error();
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
