#include "updater/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/hashing.h"
#include "platform/atomic_file.h"
#include "platform/client_folder.h"
#include "platform/environment.h"
#include "platform/local_data.h"
#include "common/files/replace_file.h"
#include "common/base/text.h"
#include "updater/progress.h"
#include "updater/verification_log.h"

namespace pelmo::updater {

namespace {

constexpr const char* kPreparationFailed = "UPDATE_PLAN_PREPARATION_FAILED";

bool attributes_readable(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A folder that cannot be examined counts as removed; links inside it are
// removed themselves, never followed.
std::optional<std::string> remove_workspace_dir(const std::string& path) {
  if (!attributes_readable(path)) return std::nullopt;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return "Failed to remove '" + path + "': " + files::error_text(ec.value());
  return std::nullopt;
}

// The same for a folder of the workspace, below its descriptor.
std::optional<std::string> remove_workspace_dir(const platform::Folder& workspace, const std::string& name) {
  if (int error = workspace.remove_tree(name)) {
    return "Failed to remove '" + workspace.child_path(name) + "': " + files::error_text(error);
  }
  return std::nullopt;
}

// Only a regular file is removed; anything else (a link too) counts as
// removed.
std::optional<std::string> remove_workspace_file(const platform::Folder& workspace, const std::string& name) {
  auto st = workspace.stat_entry(name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  if (int error = workspace.remove(name)) {
    return "Failed to remove '" + workspace.child_path(name) + "': " + files::error_text(error);
  }
  return std::nullopt;
}

}  // namespace

AppError preparation_error(std::string message) {
  return app_error_with_message(kPreparationFailed, std::move(message));
}

std::string workspace_path(const std::string& game_folder) {
  return platform::join_path(game_folder, kWorkspaceName);
}

std::string verification_log_path(const std::string& game_folder) {
  return platform::join_path(workspace_path(game_folder), "client-verification.log");
}

Result<std::string> check_game_folder_for_update(const std::string& folder) {
  std::string trimmed(trim_unicode(folder));
  if (trimmed.empty()) return unexpected(preparation_error("Please choose the game folder before checking for updates."));
  if (!attributes_readable(trimmed)) {
    std::error_code ec;
    std::filesystem::create_directories(trimmed, ec);
    if (ec) return unexpected(preparation_error("The launcher could not create the selected game folder."));
  }
  auto canonical = platform::final_path(trimmed);
  if (!canonical) return unexpected(preparation_error("The selected game folder could not be opened for updates."));
  return std::move(canonical).value();
}

std::optional<std::string> legacy_updater_cache_dir(const std::string& game_folder) {
  auto local = platform::environment_text("LOCALAPPDATA");
  if (!local) return std::nullopt;
  std::string name = blake3_hex(ascii_lower(to_utf8_lossy(game_folder)));
  return platform::join_path(platform::join_path(platform::join_path(*local, platform::kLauncherFolderName), "updater"),
                             name);
}

Result<platform::Folder> open_workspace(const std::string& workspace, bool create) {
  auto opened = platform::Folder::open_private(workspace, create);
  if (opened) return std::move(opened).value();
  if (opened.error().error != 0) {
    return unexpected(preparation_error("The launcher could not prepare its updater workspace."));
  }
  return unexpected(preparation_error("The launcher could not prepare its updater workspace at '" + workspace +
                                      "': " + opened.error().reason + "."));
}

Result<platform::Folder> open_workspace_folder(const std::string& path, bool create) {
  auto workspace = open_workspace(files::parent_folder(path), create);
  if (!workspace) return workspace;
  auto folder = workspace->descend({name_of(path)}, create);
  if (!folder) {
    return unexpected(preparation_error("The launcher could not open '" + path + "': " + files::error_text(folder.error())));
  }
  return std::move(folder).value();
}

Expected<std::string, std::string> read_workspace_file(const std::string& path) {
  auto folder = platform::Folder::open_private(files::parent_folder(path), false);
  if (!folder) return unexpected(folder.error().reason);
  return files::read_text_file_at(folder->fd(), name_of(path), files::Links::kRefuse);
}

Expected<Unit, std::string> write_workspace_file(const std::string& path, std::string_view content) {
  auto folder = platform::Folder::open_private(files::parent_folder(path), true);
  if (!folder) return unexpected(folder.error().reason);
  // Made anew: nothing another user left at the name (a hard link to a
  // file elsewhere, a FIFO) is written through or waited on.
  return files::write_new_file_at(folder->fd(), name_of(path), content);
}

std::optional<struct stat> workspace_entry_status(const std::string& path) {
  auto folder = platform::Folder::open_private(files::parent_folder(path), false);
  if (!folder) return std::nullopt;
  return folder->stat_entry(name_of(path));
}

void remove_workspace_entry(const std::string& path) {
  if (auto folder = platform::Folder::open_private(files::parent_folder(path), false)) {
    (void)folder->remove(name_of(path));  // failures ignored, as promised
  }
}

Result<std::string> prepare_updater_workspace(const std::string& game_folder, WorkspaceNote note) {
  std::string workspace = workspace_path(game_folder);
  auto folder = open_workspace(workspace, true);
  PELMO_TRY(folder);
  if (note == WorkspaceNote::kLog && folder->others_may_write()) {
    append_verification_log(game_folder, "The updater workspace '" + workspace +
                                             "' is used although others may write to it: its file system keeps no "
                                             "permission modes. Every entry of it is reached below the workspace "
                                             "without following a link, and the game folder itself is no safer.");
  }
  auto legacy = legacy_updater_cache_dir(game_folder);
  if (!legacy || !attributes_readable(*legacy)) return workspace;
  std::string legacy_cache = platform::join_path(*legacy, "hash-cache.json");
  auto cache = folder->stat_entry("hash-cache.json");
  if (is_regular(legacy_cache) && !(cache && S_ISREG(cache->st_mode))) {
    if (folder->copy_in(legacy_cache, "hash-cache.json") != 0) {
      return unexpected(preparation_error("The launcher could not migrate its previous updater cache."));
    }
  }
  return workspace;
}

std::optional<std::string> clean_updater_workspace(const std::string& workspace, const std::string& game_folder) {
  auto folder = platform::Folder::open_private(workspace, false);
  if (folder) {
    if (auto failed = remove_workspace_dir(*folder, "staging")) return failed;
    if (auto failed = remove_workspace_dir(*folder, "backup")) return failed;
    if (auto failed = remove_workspace_file(*folder, "update-manifest.json")) return failed;
    if (auto failed = remove_workspace_file(*folder, "scan-result.json")) return failed;
  } else if (folder.error().error != ENOENT) {
    // Nothing of a workspace that fails the check is removed.
    return "Failed to remove '" + platform::join_path(workspace, "staging") + "': " + folder.error().reason;
  }
  if (auto legacy = legacy_updater_cache_dir(game_folder)) {
    if (auto failed = remove_workspace_dir(*legacy)) return failed;
  }
  return std::nullopt;
}

Result<Unit> save_workspace_document(const std::string& path, const std::string& temporary, std::string_view encoded,
                                     std::string_view label, std::string_view code) {
  auto fail = [&](std::string message) { return unexpected(app_error_with_message(code, std::move(message))); };
  std::string folder_path = files::parent_folder(path);
  auto folder = platform::Folder::open_private(folder_path.empty() ? "." : folder_path, true);
  if (!folder) {
    return fail("The launcher could not prepare the " + std::string(label) + " directory '" + folder_path +
                "' : " + folder.error().reason);
  }
  auto replaced = files::replace_through_at(folder->fd(), name_of(path), name_of(temporary), encoded);
  if (replaced) return Unit{};
  if (replaced.error().stage == files::ReplaceStage::kWrite) {
    return fail("The launcher could not write its " + std::string(label) + " to '" + temporary +
                "': " + replaced.error().text);
  }
  return fail("The launcher could not finalize its " + std::string(label) + " at '" + path +
              "': " + replaced.error().text);
}

Result<Unit> clean_stale_workspace(const LauncherState& state, const std::string& game_folder) {
  auto snapshot = client_update_progress_snapshot(state);
  PELMO_TRY(snapshot);
  if (snapshot->is_active) return Unit{};
  auto workspace = prepare_updater_workspace(game_folder);
  PELMO_TRY(workspace);
  if (auto failed = clean_updater_workspace(*workspace, game_folder)) {
    std::fprintf(stderr,
                 "Failed to clean stale updater workspace in '%s' before starting a new update flow: %s\n",
                 game_folder.c_str(), failed->c_str());
  }
  return Unit{};
}

}  // namespace pelmo::updater
