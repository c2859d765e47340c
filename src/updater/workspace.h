// The updater workspace `.pelmo-updater` inside the game folder: the check of
// the folder the page names, the workspace's creation, the carry-over of the
// hash cache from the launcher's old per-folder cache, and the removal of the
// workspace's temporary entries before and after an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/files/folder.h"
#include "common/files/handed_workspace.h"
#include "core/state.h"
#include "models/app_error.h"

namespace pelmo::updater {

class UpdateFolders;

inline constexpr const char* kWorkspaceName = files::kWorkspaceFolderName;

// UPDATE_PLAN_PREPARATION_FAILED with the given text: the failure of every
// step that prepares or reads the workspace and the client folder.
AppError preparation_error(std::string message);

// <game folder>/.pelmo-updater
std::string workspace_path(const std::string& game_folder);
// <game folder>/.pelmo-updater/client-verification.log
std::string verification_log_path(const std::string& game_folder);

// The trimmed folder, created with its missing parents, opened once for the
// command at its canonical absolute form (links resolved) by
// files::Folder::open_unchangeable: a path that another account could change
// is refused with GAME_FOLDER_CHANGEABLE_BY_OTHERS.
Result<files::Folder> check_game_folder_for_update(const std::string& folder);

// ---- The workspace's documents ----
//
// Every entry of the workspace is reached below the descriptor of the one
// workspace a command opened (updater/update_folders.h), a link never
// followed, and read only when the workspace vouches for it.

// A document of the workspace, read whole (a link at its name is not
// followed); the system's text, or why the workspace refused it.
Expected<std::string, std::string> read_workspace_file(const files::Folder& workspace,
                                                       const std::string& name);
// Writes a document of the workspace directly, into a file made anew
// (whatever lay at its name removed first, the file created exclusively).
Expected<Unit, std::string> write_workspace_file(const files::Folder& workspace,
                                                 const std::string& name, std::string_view content);
// Deletes the entry when it is there (a link by itself); failures ignored.
void remove_workspace_entry(const files::Folder& workspace, const std::string& name);

// Whether prepare_updater_workspace writes to the verification log that the
// workspace is used although its file system keeps no modes (see
// files::Folder::open_private): once per command, by its own call.
enum class WorkspaceNote { kQuiet, kLog };

// The workspace's error when it could not be opened or was refused; else,
// when the workspace has no hash-cache.json and the legacy cache folder has
// one, copies it in.
Result<Unit> prepare_updater_workspace(const UpdateFolders& folders,
                                       WorkspaceNote note = WorkspaceNote::kQuiet);

// <LOCALAPPDATA>/com.pelmoruvo.launcher/updater/<BLAKE3 of the folder's text,
// ASCII lower-cased>; none without LOCALAPPDATA. Touches no file.
std::optional<std::string> legacy_updater_cache_dir(const std::string& game_folder);

// Why a cleaning stopped: the text, and whether it was the staging or the
// backup folder that could not be removed (what a repair must not go on
// with).
struct CleaningFailure {
  std::string text;
  bool temporary_folder = false;
};

// Removes staging, backup, update-manifest.json, scan-result.json and the
// legacy cache folder, in that order; the first failure stops it. A
// workspace that was refused is left as it is (a failure).
Expected<Unit, CleaningFailure> clean_updater_workspace(const UpdateFolders& folders);

// Writes one of the workspace's JSON documents through its temporary name:
// "The launcher could not write its <label> to '<temporary>' ..." or "...
// finalize its <label> at '<path>' ...", with `code`.
Result<Unit> save_workspace_document(const files::Folder& workspace, const std::string& name,
                                     const std::string& temporary, std::string_view encoded,
                                     std::string_view label, std::string_view code);

// Does nothing while an update is active; otherwise prepares and cleans the
// workspace. A staging or backup folder that cannot be removed fails it
// (UPDATE_PLAN_PREPARATION_FAILED naming the entry): a repair never goes on
// with what another run, or another account, left there. Any other
// cleaning failure goes only to the error output.
Result<Unit> clean_stale_workspace(const LauncherState& state, const UpdateFolders& folders);

}  // namespace pelmo::updater
