// What the update commands carry: the page's payloads of prepare_client_update
// and apply_client_update (read only, from the command argument), the result
// of a repair run and the two progress records the page polls (written only,
// compact).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/update_plan.h"

namespace pelmo {

struct PrepareClientUpdateInput {
  std::string game_working_directory;  // taken as the page sent it
};
PELMO_RECORD(PrepareClientUpdateInput,
             json::field("gameWorkingDirectory", &Self::game_working_directory))

// The reader applies no default and no bound: the updater decides the
// download parallelism and whether a full repair runs.
struct ApplyClientUpdateInput {
  std::string game_working_directory;
  std::optional<std::uint32_t> max_parallel_downloads;
  std::optional<bool> force_full_repair;
};
PELMO_RECORD(ApplyClientUpdateInput,
             json::field("gameWorkingDirectory", &Self::game_working_directory),
             json::field("maxParallelDownloads", &Self::max_parallel_downloads),
             json::field("forceFullRepair", &Self::force_full_repair))

// The result of one repair run.
struct ApplyClientUpdateOutput {
  std::string release_version;  // the release the folder now matches
  std::uint64_t updated_files = 0;
  std::uint64_t downloaded_bytes = 0;
  std::vector<std::string> updated_paths;
  bool can_launch = false;
  ClientUpdateSummaryOutput summary;
};
PELMO_RECORD(ApplyClientUpdateOutput, json::field("releaseVersion", &Self::release_version),
             json::field("updatedFiles", &Self::updated_files),
             json::field("downloadedBytes", &Self::downloaded_bytes),
             json::field("updatedPaths", &Self::updated_paths),
             json::field("canLaunch", &Self::can_launch), json::field("summary", &Self::summary))

// The stage of a client verification or repair; only ever written.
enum class ClientUpdatePhase {
  kIdle,
  kPreparing,
  kDownloading,
  kApplying,
  kVerifying,
  kCompleted,
  kFailed,
};
PELMO_ENUM_WORDS(ClientUpdatePhase, "idle", "preparing", "downloading", "applying", "verifying",
                 "completed", "failed")

// Kept in the runtime record and updated while the updater works; the
// defaults are the record before any run.
struct ClientUpdateProgressOutput {
  bool is_active = false;
  ClientUpdatePhase phase = ClientUpdatePhase::kIdle;
  std::optional<std::string> current_file_path;
  std::uint64_t total_files = 0;
  std::uint64_t repaired_files = 0;
  std::uint64_t processed_files = 0;
  std::uint64_t total_download_bytes = 0;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> eta_seconds;
  std::uint64_t elapsed_seconds = 0;
  std::optional<std::string> message;  // for the player
};
PELMO_RECORD(ClientUpdateProgressOutput, json::field("isActive", &Self::is_active),
             json::field("phase", &Self::phase),
             json::field("currentFilePath", &Self::current_file_path),
             json::field("totalFiles", &Self::total_files),
             json::field("repairedFiles", &Self::repaired_files),
             json::field("processedFiles", &Self::processed_files),
             json::field("totalDownloadBytes", &Self::total_download_bytes),
             json::field("downloadedBytes", &Self::downloaded_bytes),
             json::field("etaSeconds", &Self::eta_seconds),
             json::field("elapsedSeconds", &Self::elapsed_seconds),
             json::field("message", &Self::message))

// The stage of the launcher's self-update; only ever written.
enum class LauncherUpdatePhase { kIdle, kDownloading, kInstalling, kRestarting, kFailed };
PELMO_ENUM_WORDS(LauncherUpdatePhase, "idle", "downloading", "installing", "restarting", "failed")

struct LauncherUpdateProgressOutput {
  bool is_active = false;
  LauncherUpdatePhase phase = LauncherUpdatePhase::kIdle;
  std::uint64_t total_download_bytes = 0;  // the installer's size
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::string> message;  // for the player
};
PELMO_RECORD(LauncherUpdateProgressOutput, json::field("isActive", &Self::is_active),
             json::field("phase", &Self::phase),
             json::field("totalDownloadBytes", &Self::total_download_bytes),
             json::field("downloadedBytes", &Self::downloaded_bytes),
             json::field("message", &Self::message))

}  // namespace pelmo
