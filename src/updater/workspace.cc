#include "updater/workspace.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hashing.h"
#include "platform/atomic_file.h"
#include "platform/client_folder.h"
#include "platform/environment.h"
#include "platform/local_data.h"
#include "shared/replace_file.h"
#include "text.h"
#include "updater/progress.h"

namespace pelmo::updater {

namespace {

constexpr const char* kPreparationFailed = "UPDATE_PLAN_PREPARATION_FAILED";

AppError preparation_error(const char* message) { return app_error(kPreparationFailed, message); }

bool attributes_readable(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder that cannot be examined counts as removed; links inside it are
// removed themselves, never followed.
std::optional<std::string> remove_workspace_dir(const std::string& path) {
  if (!attributes_readable(path)) return std::nullopt;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return "Failed to remove '" + path + "': " + files::error_text(ec.value());
  return std::nullopt;
}

std::optional<std::string> remove_workspace_file(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (auto removed = platform::remove_file(path); !removed) {
    return "Failed to remove '" + path + "': " + removed.error();
  }
  return std::nullopt;
}

}  // namespace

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

Result<std::string> prepare_updater_workspace(const std::string& game_folder) {
  std::string workspace = workspace_path(game_folder);
  std::error_code ec;
  std::filesystem::create_directories(workspace, ec);
  if (ec || !std::filesystem::is_directory(workspace, ec)) {
    return unexpected(preparation_error("The launcher could not prepare its updater workspace."));
  }
  auto legacy = legacy_updater_cache_dir(game_folder);
  if (!legacy || !attributes_readable(*legacy)) return workspace;
  std::string legacy_cache = platform::join_path(*legacy, "hash-cache.json");
  std::string cache = platform::join_path(workspace, "hash-cache.json");
  if (is_regular(legacy_cache) && !is_regular(cache)) {
    if (platform::copy_file(legacy_cache, cache) != 0) {
      return unexpected(preparation_error("The launcher could not migrate its previous updater cache."));
    }
  }
  return workspace;
}

std::optional<std::string> clean_updater_workspace(const std::string& workspace, const std::string& game_folder) {
  if (auto failed = remove_workspace_dir(platform::join_path(workspace, "staging"))) return failed;
  if (auto failed = remove_workspace_dir(platform::join_path(workspace, "backup"))) return failed;
  if (auto failed = remove_workspace_file(platform::join_path(workspace, "update-manifest.json"))) return failed;
  if (auto failed = remove_workspace_file(platform::join_path(workspace, "scan-result.json"))) return failed;
  if (auto legacy = legacy_updater_cache_dir(game_folder)) {
    if (auto failed = remove_workspace_dir(*legacy)) return failed;
  }
  return std::nullopt;
}

Result<Unit> save_workspace_document(const std::string& path, const std::string& temporary, std::string_view encoded,
                                     std::string_view label, std::string_view code) {
  auto fail = [&](std::string message) { return unexpected(app_error_with_message(code, std::move(message))); };
  std::string folder = files::parent_folder(path);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return fail("The launcher could not prepare the " + std::string(label) + " directory '" + folder +
                  "' : " + files::error_text(ec.value()));
    }
  }
  auto replaced = platform::replace_file_through(path, temporary, encoded);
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
  if (!snapshot) return unexpected(std::move(snapshot).error());
  if (snapshot->is_active) return Unit{};
  auto workspace = prepare_updater_workspace(game_folder);
  if (!workspace) return unexpected(std::move(workspace).error());
  if (auto failed = clean_updater_workspace(*workspace, game_folder)) {
    std::fprintf(stderr,
                 "Failed to clean stale updater workspace in '%s' before starting a new update flow: %s\n",
                 game_folder.c_str(), failed->c_str());
  }
  return Unit{};
}

}  // namespace pelmo::updater
