/*
 * Keeps three things in the launcher's runtime state behind one lock: the progress record of a
 * client update, the slot that lets one verification run at a time, and the last prepared plan.
 * The report functions overwrite only the fields they name, so the rest carries over between steps
 * until set_client_update_progress replaces the whole record. begin_client_verification hands out
 * the slot as a token, and VerificationSlot gives it back. When the lock cannot be had, the
 * functions return its error and change nothing.
 */
#include "updater/progress.h"

#include <limits>
#include <utility>

#include "common/base/saturating.h"
#include "updater/file_checks.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kDownloadingMessage = "Downloading client repair data.";
constexpr const char* kApplyingMessage = "Applying repaired files.";

// Runs `change` on the progress record under the lock.
template <class F>
Result<Unit> update_progress(const LauncherState& state, F change) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  change((*locked)->client_update_progress);
  return Unit{};
}

Result<Unit> set_phase_message(const LauncherState& state, ClientUpdatePhase phase,
                               std::string message) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = phase;
    p.message = std::move(message);
  });
}

}  // namespace

// Fields the caller left alone go back to their defaults, unlike with the report functions.
Result<Unit> set_client_update_progress(const LauncherState& state,
                                        ClientUpdateProgressOutput progress) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) { p = std::move(progress); });
}

Result<Unit> reset_client_update_progress(const LauncherState& state) {
  return set_client_update_progress(state, ClientUpdateProgressOutput{});
}

Result<ClientUpdateProgressOutput> client_update_progress_snapshot(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  return (*locked)->client_update_progress;
}

// Keeps the counters, so the record still shows how far the update got. Clearing is_active matters
// beyond display: begin_client_verification refuses while it is set.
Result<Unit> fail_client_update(const LauncherState& state, std::string message) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.is_active = false;
    p.phase = ClientUpdatePhase::kFailed;
    p.current_file_path.reset();
    p.message = std::move(message);
  });
}

Result<Unit> report_fetching_channel_state(const LauncherState& state) {
  return set_phase_message(state, ClientUpdatePhase::kPreparing, "Fetching update channel state.");
}

Result<Unit> report_fetching_manifest(const LauncherState& state) {
  return set_phase_message(state, ClientUpdatePhase::kPreparing, "Fetching update manifest.");
}

Result<Unit> report_scan_started(const LauncherState& state, std::uint64_t manifest_files,
                                 const std::string& game_folder) {
  std::string log = verification_log_path(game_folder);
  // Built before the log path is moved into the record below.
  std::string message = "Scanning local client files with quillet. Debug log: " + log;
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kVerifying;
    p.current_file_path = std::move(log);
    p.total_files = manifest_files;
    p.message = std::move(message);
  });
}

Result<Unit> report_scan_progress(const LauncherState& state, ScanProgressReport report) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kVerifying;
    p.current_file_path = std::move(report.path);
    p.total_files = report.total_files;
    p.processed_files = report.processed_files;
    p.eta_seconds = report.eta_seconds;
    p.elapsed_seconds = report.elapsed_seconds;
    p.message = std::move(report.message);
  });
}

// Leaves the file counts and eta_seconds as last reported; only the elapsed time moves on, as in
// "42s elapsed."
Result<Unit> report_scan_still_running(const LauncherState& state, const std::string& log_path,
                                       std::uint64_t elapsed_seconds) {
  std::string message =
      "Still scanning local client files... " + std::to_string(elapsed_seconds) + "s elapsed.";
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kVerifying;
    p.current_file_path = log_path;
    p.elapsed_seconds = elapsed_seconds;
    p.message = std::move(message);
  });
}

Result<Unit> report_scan_cache_reset(const LauncherState& state) {
  return set_phase_message(state, ClientUpdatePhase::kVerifying,
                           "Client verification cache was reset. Retrying local file scan.");
}

// Leaves downloaded_bytes alone, so the count runs on across files.
Result<Unit> report_repair_download_started(const LauncherState& state, const std::string& file) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kDownloading;
    p.current_file_path = file;
    p.message = kDownloadingMessage;
  });
}

Result<Unit> report_repair_download_bytes(const LauncherState& state, const std::string& file,
                                          std::uint64_t chunk_length) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kDownloading;
    p.current_file_path = file;
    // The count is capped at the total: with 900 of 1000 bytes counted, a chunk of 300 gives
    // min(1000, 1200) = 1000. The saturating sum keeps a huge chunk from wrapping round to a small
    // number. While the total is 0, the count stays 0.
    p.downloaded_bytes =
        std::min(p.total_download_bytes, saturating_add(p.downloaded_bytes, chunk_length));
    p.message = kDownloadingMessage;
  });
}

Result<Unit> report_download_retry(const LauncherState& state, const std::string& file,
                                   std::uint64_t attempt) {
  std::string message = "Retrying '" + file + "' (" + std::to_string(attempt) + "/" +
                        std::to_string(kDownloadAttempts) + ").";
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kDownloading;
    p.current_file_path = file;
    p.message = std::move(message);
  });
}

Result<Unit> report_applying_repairs(const LauncherState& state) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kApplying;
    p.current_file_path.reset();
    p.message = kApplyingMessage;
  });
}

Result<Unit> report_applying_repaired_file(const LauncherState& state, const std::string& file,
                                           std::uint64_t placed) {
  return update_progress(state, [&](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kApplying;
    p.current_file_path = file;
    // An absolute count that overwrites whatever was there, whereas count_repaired_file adds one
    // to it.
    p.repaired_files = placed;
    p.message = kApplyingMessage;
  });
}

Result<Unit> count_repaired_file(const LauncherState& state) {
  return update_progress(state, [](ClientUpdateProgressOutput& p) {
    p.repaired_files = saturating_add(p.repaired_files, 1);
  });
}

Result<Unit> report_finalizing_repairs(const LauncherState& state) {
  return update_progress(state, [](ClientUpdateProgressOutput& p) {
    p.phase = ClientUpdatePhase::kVerifying;
    p.current_file_path.reset();
    p.message = "Finalizing repaired files.";
  });
}

// ---- Verification slot ----

VerificationSlot::VerificationSlot(VerificationSlot&& other) noexcept
    : state_(other.state_),
      folder_(std::move(other.folder_)),
      token_(std::exchange(other.token_, 0)) {}

// Gives the slot back on paths that did not call end(); a failure cannot be reported from here. A
// moved-from slot has token 0 and does nothing.
VerificationSlot::~VerificationSlot() { (void)end(); }

// May be called repeatedly: after a success the token is 0 and later calls return at once. If the
// lock fails, the token is kept, so a later call or the destructor tries again.
Result<Unit> VerificationSlot::end() {
  if (token_ == 0) return Unit{};
  auto locked = lock_runtime_state(state_);
  PELMO_TRY(locked);
  LauncherRuntimeState& runtime = **locked;
  if (runtime.verification_slot.holder == token_) runtime.verification_slot.holder = 0;
  if (runtime.client_update_folder == folder_) runtime.client_update_folder.reset();
  token_ = 0;
  return Unit{};
}

// An empty optional is the normal answer for "busy"; an error means that the lock failed. Check
// and claim happen under one lock, so two callers cannot both get the slot.
Result<std::optional<VerificationSlot>> begin_client_verification(const LauncherState& state,
                                                                  const std::string& folder) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  LauncherRuntimeState& runtime = **locked;
  // The holder covers a claimed slot whose first progress record is not written yet; is_active
  // covers an update whose record is active while no slot is held.
  if (runtime.client_update_progress.is_active || runtime.verification_slot.holder != 0) {
    return std::optional<VerificationSlot>();
  }
  // Not reset when a slot ends: after token 7 the next is 8, so an old slot with 7 no longer
  // matches the holder in end(). 0 stands for no holder.
  std::uint64_t token = ++runtime.verification_slot.last_issued;
  runtime.verification_slot.holder = token;
  runtime.client_update_folder = folder;
  // The temporary slot is moved from and dies while the lock is still held. The move constructor
  // sets its token to 0, so its end() returns before locking; otherwise it would ask for the lock
  // this function holds and give up the new claim.
  return std::optional<VerificationSlot>(
      VerificationSlot(copy_launcher_state(state), folder, token));
}

// Answers for a run in any folder, as one slot serves them all. The answer can be outdated once
// returned, so it is no claim; begin_client_verification checks and takes in one step.
Result<bool> is_client_verification_running(const LauncherState& state, const std::string& folder) {
  (void)folder;
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  return (*locked)->client_update_progress.is_active || (*locked)->verification_slot.holder != 0;
}

// ---- In-memory prepared plan ----

Result<Unit> store_prepared_plan(const LauncherState& state, const std::string& folder,
                                 ClientUpdatePlanOutput plan, SteadyTime now) {
  // Built before the lock: the critical section only moves a pointer.
  return store_shared_prepared_plan(
      state, folder, std::make_shared<const ClientUpdatePlanOutput>(std::move(plan)), now);
}

Result<Unit> store_shared_prepared_plan(const LauncherState& state, const std::string& folder,
                                        std::shared_ptr<const ClientUpdatePlanOutput> plan,
                                        SteadyTime now) {
  CachedPreparedClientUpdate cached{folder, now, std::move(plan)};
  // Declared outside the inner block so that the old plan, if this was its last holder, is freed
  // after the lock is released.
  std::optional<CachedPreparedClientUpdate> replaced;
  {
    auto locked = lock_runtime_state(state);
    PELMO_TRY(locked);
    replaced = std::exchange((*locked)->cached_prepared_client_update, std::move(cached));
  }
  return Unit{};
}

// Leaves the plan in the cache and returns a shared pointer to it; null means that none fits.
Result<std::shared_ptr<const ClientUpdatePlanOutput>> take_recent_prepared_plan(
    const LauncherState& state, const std::string& folder,
    std::optional<std::chrono::nanoseconds> max_age, SteadyTime now) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  const auto& cached = (*locked)->cached_prepared_client_update;
  if (!cached || cached->client_folder != folder)
    return std::shared_ptr<const ClientUpdatePlanOutput>();
  // A plan exactly max_age old still counts: with 300 seconds, 300 passes and 301 does not.
  // Without max_age, the age is not looked at.
  if (max_age && now - cached->prepared_at > *max_age)
    return std::shared_ptr<const ClientUpdatePlanOutput>();
  return cached->plan;
}

// Empties memory only; prepared-plan.json is not touched and can still be read by a later
// preparation.
Result<Unit> clear_prepared_plan(const LauncherState& state) {
  std::optional<CachedPreparedClientUpdate> dropped;
  {
    auto locked = lock_runtime_state(state);
    PELMO_TRY(locked);
    dropped = std::exchange((*locked)->cached_prepared_client_update, std::nullopt);
  }
  // The old plan, if this was its last holder, is freed outside the lock.
  return Unit{};
}

}  // namespace pelmo::updater
