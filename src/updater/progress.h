// The client update's state in the runtime record: the progress record that
// the page polls, the verification slot and the in-memory prepared plan.
// Every operation locks the record once, does its work and unlocks; none
// waits or touches a file while it holds the lock. A broken lock is
// LAUNCHER_RUNTIME_UNAVAILABLE and changes nothing.
//
// The slot: one update flow (a prepare or an apply) at a time, whichever
// client folder it names, since the progress record it drives is the
// launcher's only one. begin_client_verification takes a busy mark of the
// slot's own in the same critical section in which it finds the slot free,
// so two flows can never both pass it; the mark is freed only by the flow
// that took it (its VerificationSlot, on every way out), not by the progress
// record's isActive going false and not by a runtime reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/state.h"
#include "models/app_error.h"
#include "models/update_plan.h"
#include "models/update_progress.h"

namespace pelmo::updater {

// ---- Progress record, whole ----

Result<Unit> set_client_update_progress(const LauncherState& state,
                                        ClientUpdateProgressOutput progress);
Result<Unit> reset_client_update_progress(const LauncherState& state);
Result<ClientUpdateProgressOutput> client_update_progress_snapshot(const LauncherState& state);
// Inactive, failed, no current file, the message; counts and ETA kept.
Result<Unit> fail_client_update(const LauncherState& state, std::string message);

// ---- Progress reports: each sets the phase, the message and its own fields ----

// What the hasher supervision reports for each progress snapshot it reads.
struct ScanProgressReport {
  std::optional<std::uint64_t> eta_seconds;
  std::string path;
  std::string message;
  std::uint64_t total_files = 0;
  std::uint64_t processed_files = 0;
  std::uint64_t elapsed_seconds = 0;
};

Result<Unit> report_fetching_channel_state(const LauncherState& state);
Result<Unit> report_fetching_manifest(const LauncherState& state);
Result<Unit> report_scan_started(const LauncherState& state, std::uint64_t manifest_files,
                                 const std::string& game_folder);
Result<Unit> report_scan_progress(const LauncherState& state, ScanProgressReport report);
Result<Unit> report_scan_still_running(const LauncherState& state, const std::string& log_path,
                                       std::uint64_t elapsed_seconds);
Result<Unit> report_scan_cache_reset(const LauncherState& state);
Result<Unit> report_repair_download_started(const LauncherState& state, const std::string& file);
// downloadedBytes grows by the chunk, saturating, never past the total.
Result<Unit> report_repair_download_bytes(const LauncherState& state, const std::string& file,
                                          std::uint64_t chunk_length);
// Before attempt 2, 3 or 4 of a file's download.
Result<Unit> report_download_retry(const LauncherState& state, const std::string& file,
                                   std::uint64_t attempt);
Result<Unit> report_applying_repairs(const LauncherState& state);
Result<Unit> report_applying_repaired_file(const LauncherState& state, const std::string& file,
                                           std::uint64_t placed);
// The apply command's own step after each placed file: repairedFiles + 1.
Result<Unit> count_repaired_file(const LauncherState& state);
Result<Unit> report_finalizing_repairs(const LauncherState& state);

// The fixed number of download attempts that the retry message names.
inline constexpr std::uint64_t kDownloadAttempts = 4;

// ---- Verification slot ----

// A held slot. Frees it when destroyed (or by end()), on every way out of
// the flow that took it. Move-only.
class VerificationSlot {
 public:
  VerificationSlot(VerificationSlot&& other) noexcept;
  VerificationSlot& operator=(VerificationSlot&&) = delete;
  VerificationSlot(const VerificationSlot&) = delete;
  VerificationSlot& operator=(const VerificationSlot&) = delete;
  ~VerificationSlot();

  // end_client_verification: frees the busy mark and, when the recorded
  // verification folder is this slot's, clears it. Only the first call does
  // anything; a broken lock is returned (the mark then stays, as the whole
  // record is unusable).
  Result<Unit> end();

  const std::string& folder() const { return folder_; }

 private:
  friend Result<std::optional<VerificationSlot>> begin_client_verification(const LauncherState&,
                                                                           const std::string&);
  VerificationSlot(LauncherState state, std::string folder, std::uint64_t token)
      : state_(std::move(state)), folder_(std::move(folder)), token_(token) {}

  LauncherState state_;
  std::string folder_;
  std::uint64_t token_ = 0;  // 0 once ended or moved from
};

// The slot for `folder`, or none while another flow holds it or the progress
// record is active. Records the folder as the verification folder.
Result<std::optional<VerificationSlot>> begin_client_verification(const LauncherState& state,
                                                                  const std::string& folder);

// Whether begin_client_verification would refuse now: the slot is held, or
// the progress record is active, for any folder.
Result<bool> is_client_verification_running(const LauncherState& state, const std::string& folder);

// ---- In-memory prepared plan ----

using SteadyTime = std::chrono::steady_clock::time_point;

// Replaces the stored plan; `now` is when it counts as stored.
Result<Unit> store_prepared_plan(const LauncherState& state, const std::string& folder,
                                 ClientUpdatePlanOutput plan,
                                 SteadyTime now = std::chrono::steady_clock::now());
// The same for a plan already shared (a kept plan stored again is not copied).
Result<Unit> store_shared_prepared_plan(const LauncherState& state, const std::string& folder,
                                        std::shared_ptr<const ClientUpdatePlanOutput> plan,
                                        SteadyTime now = std::chrono::steady_clock::now());
// The stored plan when it is this folder's (exact text) and, with a maximum
// age, at most that old at `now`; else null. The stored plan stays.
Result<std::shared_ptr<const ClientUpdatePlanOutput>> take_recent_prepared_plan(
    const LauncherState& state, const std::string& folder,
    std::optional<std::chrono::nanoseconds> max_age,
    SteadyTime now = std::chrono::steady_clock::now());
Result<Unit> clear_prepared_plan(const LauncherState& state);

}  // namespace pelmo::updater
