// The download stage of a client repair: every file that the plan's repair
// actions need, fetched once into the workspace's staging folder, resumed
// from a partial file, retried and checked, several at a time.
//
// One download owns two staging files named after its digest: "<digest>.part"
// while bytes arrive (its length is where the next attempt resumes) and
// "<digest>.blob" once its size and digest have passed the check. Digest
// checks, the staging moves and the folder's creation run on the runtime's
// blocking pool; body chunks are written on the download client's transfer
// thread as they arrive; pauses between attempts are timers.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/download_client.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/update_plan.h"
#include "updater/placing.h"

namespace pelmo::updater {

// The pause before attempt `attempt` (2 to 4): 800 ms doubled per attempt
// after the second, at most 16 times.
std::chrono::milliseconds download_retry_pause(std::uint64_t attempt);

// Test seam: maps each retry pause to the one actually waited. None: the
// pause itself.
using RetryPauseSeam = std::function<std::chrono::milliseconds(std::chrono::milliseconds)>;
void set_download_retry_pause_seam(RetryPauseSeam seam);

// The workspace's staging folder, made when missing (reached below the
// workspace as every entry of it is): UPDATE_DOWNLOAD_FAILED "The launcher
// could not prepare its temporary download cache at '<staging>': <error>".
Result<files::SharedFolder> open_staging_folder(const files::Folder& workspace);

// One file into `staging`, in at most four attempts; a valid .blob already
// there is returned without a request. The caller never runs two calls that
// share staging names (the same digest, letter case aside) at once.
asio::awaitable<Result<StagedRepairFile>> download_repair_file(
    LauncherState state, std::shared_ptr<api::DownloadClient> client, files::SharedFolder staging,
    ClientUpdateRepairActionOutput action);

// The most downloads of one repair at a time.
inline constexpr std::size_t kMaxRepairParallelism = 8;

// Every file of `actions` staged in `staging`, at most `parallelism` (1 to
// kMaxRepairParallelism) downloads at a time through one download client;
// one staged file per action, sorted by path in byte order. A failed
// download lets the others end first; the first failure to end is returned.
asio::awaitable<Result<std::vector<StagedRepairFile>>> download_repair_files(
    LauncherState state, files::SharedFolder staging,
    std::vector<ClientUpdateRepairActionOutput> actions, std::size_t parallelism,
    api::DownloadClientSettings client_settings = {});

}  // namespace pelmo::updater
