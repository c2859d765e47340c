// The updater workspace `.pelmo-updater` inside the game folder: the check of
// the folder the page names, the workspace's creation, the carry-over of the
// hash cache from the launcher's old per-folder cache, and the removal of the
// workspace's temporary entries before and after an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"
#include "platform/client_folder.h"
#include "core/state.h"

namespace pelmo::updater {

inline constexpr const char* kWorkspaceName = ".pelmo-updater";

// UPDATE_PLAN_PREPARATION_FAILED with the given text: the failure of every
// step that prepares or reads the workspace and the client folder.
AppError preparation_error(std::string message);

// <game folder>/.pelmo-updater
std::string workspace_path(const std::string& game_folder);
// <game folder>/.pelmo-updater/client-verification.log
std::string verification_log_path(const std::string& game_folder);

// The trimmed folder, created with its parents when it cannot be examined,
// in its canonical absolute form (links resolved).
Result<std::string> check_game_folder_for_update(const std::string& folder);

// ---- Reaching the workspace ----
//
// The workspace lies in a folder that other accounts, the service or an
// unpacked archive may have shaped, so it is used only as a real folder
// (never a link) of the user's own that neither its group nor others may
// write to, reached by its name below the game folder without following a
// link: one that others may write is tightened first, and on a file system
// that keeps no modes it is used as that file system leaves it
// (platform::Folder::open_private). Every entry of it is then reached below
// that folder's descriptor, a link never followed. A workspace that fails
// is never entered: nothing in it is read, written or removed, and whatever
// it points to is never touched.

// The workspace at `workspace` (made 0700 when missing, with `create`). One
// that fails the check: UPDATE_PLAN_PREPARATION_FAILED "The launcher could
// not prepare its updater workspace at '<path>': <reason>."; one that cannot
// be made or opened: "The launcher could not prepare its updater workspace.".
Result<platform::Folder> open_workspace(const std::string& workspace, bool create);
// The workspace's folder at `path` (its staging folder), reached below the
// workspace that holds it without following a link; made with `create`.
Result<platform::Folder> open_workspace_folder(const std::string& path, bool create);
// A document of the workspace by its path, read whole from its folder (a
// link at its name is not followed); the system's text, or why the folder
// was refused.
Expected<std::string, std::string> read_workspace_file(const std::string& path);
// Writes a document of the workspace directly, into a file made anew
// (whatever lay at its name removed first, the file created exclusively).
Expected<Unit, std::string> write_workspace_file(const std::string& path, std::string_view content);
// The entry's own attributes (a link not followed); none when it is not
// there or its folder is refused.
std::optional<struct stat> workspace_entry_status(const std::string& path);
// Deletes the entry when it is there (a link by itself); failures ignored.
void remove_workspace_entry(const std::string& path);

// Whether prepare_updater_workspace writes to the verification log that the
// workspace is used although its file system keeps no modes (see
// platform::Folder::open_private): once per command, by its own call.
enum class WorkspaceNote { kQuiet, kLog };

// Creates the workspace and, when the workspace has no hash-cache.json and
// the legacy cache folder has one, copies it in. Returns the workspace.
Result<std::string> prepare_updater_workspace(const std::string& game_folder,
                                              WorkspaceNote note = WorkspaceNote::kQuiet);

// <LOCALAPPDATA>/com.pelmoruvo.launcher/updater/<BLAKE3 of the folder's text,
// ASCII lower-cased>; none without LOCALAPPDATA. Touches no file.
std::optional<std::string> legacy_updater_cache_dir(const std::string& game_folder);

// Removes staging, backup, update-manifest.json, scan-result.json and the
// legacy cache folder, in that order; the first failure's text stops it. A
// workspace that fails the check is left as it is (a failure).
std::optional<std::string> clean_updater_workspace(const std::string& workspace, const std::string& game_folder);

// Writes one of the workspace's JSON documents through its temporary name
// (parent folders made first): "The launcher could not prepare the <label>
// directory ...", "... write its <label> to '<temporary>' ..." or "...
// finalize its <label> at '<path>' ...", with `code`.
Result<Unit> save_workspace_document(const std::string& path, const std::string& temporary, std::string_view encoded,
                                     std::string_view label, std::string_view code);

// Does nothing while an update is active; otherwise prepares and cleans the
// workspace, a cleaning failure going only to the error output.
Result<Unit> clean_stale_workspace(const LauncherState& state, const std::string& game_folder);

}  // namespace pelmo::updater
