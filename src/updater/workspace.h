// The updater workspace `.pelmo-updater` inside the game folder: the check of
// the folder the page names, the workspace's creation, the carry-over of the
// hash cache from the launcher's old per-folder cache, and the removal of the
// workspace's temporary entries before and after an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"
#include "state.h"

namespace pelmo::updater {

inline constexpr const char* kWorkspaceName = ".pelmo-updater";

// <game folder>/.pelmo-updater
std::string workspace_path(const std::string& game_folder);
// <game folder>/.pelmo-updater/client-verification.log
std::string verification_log_path(const std::string& game_folder);

// The trimmed folder, created with its parents when it cannot be examined,
// in its canonical absolute form (links resolved).
Result<std::string> check_game_folder_for_update(const std::string& folder);

// Creates the workspace and, when the workspace has no hash-cache.json and
// the legacy cache folder has one, copies it in. Returns the workspace.
Result<std::string> prepare_updater_workspace(const std::string& game_folder);

// <LOCALAPPDATA>/com.pelmoruvo.launcher/updater/<BLAKE3 of the folder's text,
// ASCII lower-cased>; none without LOCALAPPDATA. Touches no file.
std::optional<std::string> legacy_updater_cache_dir(const std::string& game_folder);

// Removes staging, backup, update-manifest.json, scan-result.json and the
// legacy cache folder, in that order; the first failure's text stops it.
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
