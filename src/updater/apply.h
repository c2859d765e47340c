// apply_client_update: the repair of the game folder. After the same start
// as prepare_client_update it settles on a plan (a full repair when asked,
// else the plan kept in memory while it still fits, else a fresh scan),
// downloads what the plan needs into the workspace's staging folder, puts
// each file in place, refreshes the hash cache, keeps a clean plan for the
// next verification and removes the workspace's temporary content.
//
// No client file is replaced before every download has succeeded; a file
// that fails to be placed stops the repair with the files before it placed.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/download_client.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/update_progress.h"
#include "updater/placing.h"
#include "updater/verification.h"

namespace pelmo::updater {

// Absent: 4; 0: 1; above 8: 8.
std::size_t repair_download_parallelism(std::optional<std::uint32_t> wanted);

// Puts one staged file in place: the command's folders, its staging folder,
// the file; the placed file's own status.
using PlaceRepairedFile = std::function<Result<struct stat>(
    const UpdateFolders&, const files::Folder&, const StagedRepairFile&)>;

struct RepairRunOptions {
  QuilletSearch search = current_quillet_search();
  // Test seam; replace_repaired_file when empty.
  PlaceRepairedFile place;
  api::DownloadClientSettings download_client;
};

// No default argument: g++ 12 destroys a default argument's temporary twice
// when the call stands inside a co_await.
asio::awaitable<Result<ApplyClientUpdateOutput>> run_client_repair(LauncherState state,
                                                                   ApplyClientUpdateInput input,
                                                                   RepairRunOptions options);
asio::awaitable<Result<ApplyClientUpdateOutput>> run_client_repair(LauncherState state,
                                                                   ApplyClientUpdateInput input);

}  // namespace pelmo::updater
