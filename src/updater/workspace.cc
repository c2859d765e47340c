/*
 * Prepares, empties and writes to the updater's workspace inside the game folder. Before a new
 * update flow, clean_stale_workspace runs the preparation and then the cleaning, in that order,
 * because the preparation copies the old hash cache out of the legacy folder that the cleaning
 * deletes. Entries of the workspace are reached through an open files::Folder, while the legacy
 * folder lies elsewhere and is handled by its path. The small helpers report failures as plain
 * text, and the functions above them decide whether that becomes a coded error or only a printed
 * message.
 */
#include "updater/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/error_text.h"
#include "common/base/hashing.h"
#include "common/base/text.h"
#include "common/files/folder.h"
#include "common/files/replace_file.h"
#include "core/game_folder.h"
#include "platform/environment.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "updater/progress.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo::updater {

namespace {

constexpr const char* kPreparationFailed = "UPDATE_PLAN_PREPARATION_FAILED";

// A folder that cannot be examined counts as removed; links inside it are
// removed themselves, never followed.
Expected<Unit, std::string> remove_workspace_dir(const std::string& path) {
  if (!platform::entry_exists(path)) return Unit{};
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return unexpected("Failed to remove '" + path + "': " + error_text(ec.value()));
  return Unit{};
}

// The same for a folder of the workspace, below its descriptor; the text
// names the entry that stopped it, which a folder the workspace refuses is.
Expected<Unit, std::string> remove_workspace_dir(const files::Folder& workspace,
                                                 const std::string& name) {
  std::string failed;
  if (int error = workspace.remove_tree(name, &failed)) {
    return unexpected("Failed to remove '" + failed + "': " + error_text(error));
  }
  return Unit{};
}

// Only a regular file is removed; anything else (a link too) counts as
// removed.
Expected<Unit, std::string> remove_workspace_file(const files::Folder& workspace,
                                                  const std::string& name) {
  auto st = workspace.stat_entry(name);
  // A failed stat ends here too, so a file that is already gone is a success and the cleaning can
  // be repeated.
  if (!st || !S_ISREG(st->st_mode)) return Unit{};
  if (int error = workspace.remove(name)) {
    return unexpected("Failed to remove '" + workspace.child_path(name) +
                      "': " + error_text(error));
  }
  return Unit{};
}

}  // namespace

// Gives the failures of checking and preparing one common code, so that they differ only in their
// message.
AppError preparation_error(std::string message) {
  return app_error(kPreparationFailed, std::move(message));
}

std::string workspace_path(const std::string& game_folder) {
  return platform::join_path(game_folder, kWorkspaceName);
}

std::string verification_log_path(const std::string& game_folder) {
  return platform::join_path(workspace_path(game_folder), "client-verification.log");
}

Result<files::Folder> check_game_folder_for_update(const std::string& folder) {
  std::string trimmed(trim_unicode(folder));
  // Tested before the open below, which creates the folder when it is missing and so must not be
  // handed a blank path.
  if (trimmed.empty())
    return unexpected(
        preparation_error("Please choose the game folder before checking for updates."));
  auto opened = files::Folder::open_unchangeable(trimmed, /*create=*/true);
  if (opened) return std::move(opened).value();
  const files::PathRefusal& refusal = opened.error();
  // Refusals that don't come from the system get their text from game_folder_changeable. Only past
  // this point is refusal.error compared with an errno value.
  if (refusal.why != files::PathRefusal::Why::kSystem)
    return unexpected(game_folder_changeable(trimmed, refusal));
  if (refusal.creating)
    return unexpected(preparation_error("The launcher could not create the selected game folder."));
  // A path that names something other than a folder is the workspace's
  // step to refuse: nothing can be made inside it.
  if (refusal.at_end && refusal.error == ENOTDIR)
    return unexpected(preparation_error("The launcher could not prepare its updater workspace."));
  return unexpected(preparation_error("The selected game folder could not be opened for updates."));
}

// The folder name is the BLAKE3 hash of the game folder's path in ASCII lower case, so
// "C:\Games\X" and "c:\games\x" lead to the same folder. No other difference is evened out here: a
// trailing separator gives another name. Changing any step of this derivation would make existing
// legacy folders impossible to find. Without LOCALAPPDATA there is no legacy folder, and callers
// skip their legacy step.
std::optional<std::string> legacy_updater_cache_dir(const std::string& game_folder) {
  auto local = platform::environment_text("LOCALAPPDATA");
  if (!local) return std::nullopt;
  std::string name = blake3_hex(ascii_lower(to_utf8_lossy(game_folder)));
  return platform::join_path(
      platform::join_path(platform::join_path(*local, platform::kLauncherFolderName), "updater"),
      name);
}

Expected<std::string, std::string> read_workspace_file(const files::Folder& workspace,
                                                       const std::string& name) {
  auto fd = workspace.open_regular(name);
  if (!fd) return unexpected(error_text(fd.error()));
  return files::read_text_from(fd->get());
}

Expected<Unit, std::string> write_workspace_file(const files::Folder& workspace,
                                                 const std::string& name,
                                                 std::string_view content) {
  // Made anew: nothing another user left at the name (a hard link to a
  // file elsewhere, a FIFO) is written through or waited on.
  return files::write_new_file_at(workspace.fd(), name, content);
}

void remove_workspace_entry(const files::Folder& workspace, const std::string& name) {
  (void)workspace.remove(name);  // failures ignored, as promised
}

// Returns the workspace's own refusal unchanged, then brings over the hash cache of the legacy
// folder if there is one. The cache is copied and not moved; its source stays until
// clean_updater_workspace removes the whole legacy folder.
Result<Unit> prepare_updater_workspace(const UpdateFolders& folders, WorkspaceNote note) {
  if (folders.workspace_error()) return unexpected(*folders.workspace_error());
  const files::Folder& workspace = folders.workspace();
  if (note == WorkspaceNote::kLog && !workspace.ownership().modes_kept()) {
    append_verification_log(
        folders, "The updater workspace '" + workspace.path() +
                     "' is used although others may write to it: its file system keeps no "
                     "permission modes. Every entry of it is reached below the workspace "
                     "without following a link, and the game folder itself is no safer.");
  }
  auto legacy = legacy_updater_cache_dir(folders.path());
  if (!legacy || !platform::entry_exists(*legacy)) return Unit{};
  std::string legacy_cache = platform::join_path(*legacy, "hash-cache.json");
  auto cache = workspace.stat_entry("hash-cache.json");
  // A regular cache file already in the workspace wins, so running this again doesn't overwrite
  // newer hashes with legacy ones. Something other than a regular file at that name doesn't count
  // as a cache, and the copy is still tried.
  if (platform::is_regular_file(legacy_cache) && !(cache && S_ISREG(cache->st_mode))) {
    // Reported as an error so that clean_stale_workspace stops here; going on to the cleaning
    // would delete the legacy cache before it had been copied.
    if (workspace.copy_in(legacy_cache, "hash-cache.json") != 0) {
      return unexpected(
          preparation_error("The launcher could not migrate its previous updater cache."));
    }
  }
  return Unit{};
}

// Stops at the first failure, so later entries may remain. The order is staging and backup, then
// the two documents, then the legacy folder. The hash cache and the log are not on the list and
// survive. The flag passed as true marks failures about the temporary folders, a refused workspace
// included; clean_stale_workspace treats those as fatal and the others as harmless.
Expected<Unit, CleaningFailure> clean_updater_workspace(const UpdateFolders& folders) {
  if (auto refused = folders.workspace_error()) {
    // Nothing of a workspace that was refused is removed.
    return unexpected(CleaningFailure{
        "Failed to remove '" + platform::join_path(workspace_path(folders.path()), "staging") +
            "': " + refused->message,
        true});
  }
  const files::Folder& workspace = folders.workspace();
  for (const char* name : {"staging", "backup"}) {
    auto removed = remove_workspace_dir(workspace, name);
    if (!removed) return unexpected(CleaningFailure{std::move(removed).error(), true});
  }
  for (const char* name : {"update-manifest.json", "scan-result.json"}) {
    auto removed = remove_workspace_file(workspace, name);
    if (!removed) return unexpected(CleaningFailure{std::move(removed).error()});
  }
  // Comes last and carries no flag: a legacy folder that can't be removed doesn't block an update.
  if (auto legacy = legacy_updater_cache_dir(folders.path())) {
    auto removed = remove_workspace_dir(*legacy);
    if (!removed) return unexpected(CleaningFailure{std::move(removed).error()});
  }
  return Unit{};
}

// The content goes to the temporary name first and then takes the place of the final one. The code
// comes from the caller, so each document can fail under its own.
Result<Unit> save_workspace_document(const files::Folder& workspace, const std::string& name,
                                     const std::string& temporary, std::string_view encoded,
                                     std::string_view label, std::string_view code) {
  auto fail = [&](std::string message) { return unexpected(app_error(code, std::move(message))); };
  auto replaced = files::replace_through_at(workspace.fd(), name, temporary, encoded);
  if (replaced) return Unit{};
  // The path in the message follows the stage: a failed write names the temporary file, and a
  // failure at a later stage names the final file.
  if (replaced.error().stage == files::ReplaceStage::kWrite) {
    return fail("The launcher could not write its " + std::string(label) + " to '" +
                workspace.child_path(temporary) + "': " + replaced.error().text);
  }
  return fail("The launcher could not finalize its " + std::string(label) + " at '" +
              workspace.child_path(name) + "': " + replaced.error().text);
}

// Succeeds without touching anything while an update is active, since staging and backup may then
// be in use. Otherwise a failure to read the progress or to prepare the workspace is handed back
// before anything is removed.
Result<Unit> clean_stale_workspace(const LauncherState& state, const UpdateFolders& folders) {
  auto snapshot = client_update_progress_snapshot(state);
  PELMO_TRY(snapshot);
  if (snapshot->is_active) return Unit{};
  PELMO_TRY(prepare_updater_workspace(folders));
  if (auto cleaned = clean_updater_workspace(folders); !cleaned) {
    const CleaningFailure& failed = cleaned.error();
    // Leftovers in staging or backup end the flow with a coded error. A leftover document or
    // legacy folder only reaches stderr, and the function still returns success.
    if (failed.temporary_folder) {
      return unexpected(preparation_error(
          "The launcher could not empty its updater workspace before the repair. " + failed.text +
          "."));
    }
    std::fprintf(
        stderr,
        "Failed to clean stale updater workspace in '%s' before starting a new update flow: %s\n",
        folders.path().c_str(), failed.text.c_str());
  }
  return Unit{};
}

}  // namespace pelmo::updater
