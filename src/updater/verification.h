// One client verification: the manifest copy the hasher reads, finding the
// hasher, vetting and resetting the hash cache, and the supervised hasher
// run (progress into the progress record, a stall and a ceiling deadline,
// its exit turned into the scan result or a coded error).
//
// Nothing here blocks a worker: the waits are timers, and file work,
// reading and decoding run on the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/date_time.h"
#include "common/files/folder.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/hasher_documents.h"
#include "models/update_manifest.h"

namespace pelmo::updater {

class UpdateFolders;

// The long waits of a verification, in "seconds" whose length is a seam:
// tests shorten `second` (the headless program through its test-only
// variable) and every deadline and text keeps its number.
struct VerificationTimings {
  std::chrono::nanoseconds second = std::chrono::seconds(1);
  double poll_seconds = 0.75;       // between polls of the hasher
  double slot_step_seconds = 0.25;  // between looks at the verification slot
  std::uint64_t log_every = 10;     // a still-running line this often
  std::uint64_t stall_from = 30;    // no stall check before
  std::uint64_t stall_limit = 180;  // without a new snapshot
  std::uint64_t ceiling = 3600;     // a whole run
  std::uint64_t slot_limit = 3600;  // waiting for another verification
};
const VerificationTimings& verification_timings();
void set_verification_timings(const VerificationTimings& timings);

// ---- Finding the hasher ----

struct QuilletSearch {
  std::optional<std::string> override_path;   // LAUNCHER_QUILLET_PATH
  std::optional<std::string> launcher_path;   // the running program
  std::optional<std::string> working_folder;  // development builds only
  bool development = false;
};
// Where this launcher looks.
QuilletSearch current_quillet_search();
// Beside the launcher and in its tools folder; in a development build also
// the checkout's bin/ and build folders. Formed first, tested in order.
std::vector<std::string> quillet_candidates(const QuilletSearch& search);
// The override when it names a file, else the first candidate that does;
// QUILLET_NOT_FOUND.
Result<std::string> find_quillet(const QuilletSearch& search);

// ---- The hash cache ----

// Moves the cache to "<name>.corrupt-<unix seconds>" (replacing one of that
// name); deletes it when the move fails. Nothing to do without a file.
Result<Unit> reset_hash_cache(const files::Folder& workspace, UtcDateTime now = UtcDateTime::now());

// Whether a failed run's message names a cache failure the hasher recovers
// from once its cache is reset.
bool is_recoverable_cache_error(const std::string& message);

// ---- Progress texts ----

// The remaining time, when the snapshot allows an estimate.
std::optional<std::uint64_t> scan_eta_seconds(const HasherProgressSnapshot& snapshot,
                                              std::uint64_t elapsed);
// "59s", "1m 05s", "1h 01m".
std::string format_eta(std::uint64_t seconds);
std::string scan_progress_text(std::uint64_t processed, std::uint64_t total,
                               std::optional<std::uint64_t> eta);
// "exit code: N", or "signal: N (SIGNAME)".
std::string exit_status_text(int code, std::optional<int> signal);

// ---- Runs ----

// Returns once no verification holds the slot, or fails after the limit.
asio::awaitable<Result<Unit>> wait_for_verification_slot(LauncherState state,
                                                         std::string game_folder);

// Runs the hasher once under supervision, in the command's workspace: the
// hasher is handed that folder open, and its result and progress are read
// back below the same descriptor. A hasher still running when this run
// ends, or when the launcher ends however it ends, ends too (it watches a
// pipe whose other end only this run holds).
asio::awaitable<Result<QuilletOutput>> run_quillet_process(LauncherState state,
                                                           const UpdateFolders& folders,
                                                           std::string hasher);

// The whole verification, with one more run after a recoverable cache failure.
asio::awaitable<Result<QuilletOutput>> run_client_verification(
    LauncherState state, const UpdateFolders& folders, UpdateManifestOutput manifest,
    QuilletSearch search = current_quillet_search());

}  // namespace pelmo::updater
