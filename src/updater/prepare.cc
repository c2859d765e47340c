/*
 * Answers with a repair plan for the game folder, by the first road that works.
 * prepare_client_update gets the verification slot through start_update_flow, publishes a first
 * progress record and hands the work to prepare_steps, which fetches the release, gathers older
 * plans as candidates and tries reuse, then delta, then a scan. A plan made by delta or scan goes
 * through keep_plan into memory and onto disk; a reused one is only put back in memory. The caller
 * then turns the outcome into a final progress record and gives the slot up.
 */
#include "updater/prepare.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/update_requests.h"
#include "core/tasks.h"
#include "platform/local_data.h"
#include "updater/client_inventory.h"
#include "updater/delta_plan.h"
#include "updater/path_rules.h"
#include "updater/prepared_plan_file.h"
#include "updater/progress.h"
#include "updater/repair_plan.h"
#include "updater/update_flow.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

// Limits only the plan kept in memory. The one read from prepared-plan.json has no age limit here
// and stands or falls by cached_plan_still_valid.
constexpr std::chrono::seconds kRecentPlanAge{300};

enum class Road { kReuse, kDelta, kScan };

struct Prepared {
  std::shared_ptr<const ClientUpdatePlanOutput> plan;
  Road road;
};

// With 3 repairs on the delta road: "Client verification completed using release delta. Repairs
// needed: 3."
std::string completion_text(Road road, std::size_t repairs) {
  const char* lead =
      road == Road::kReuse
          ? "Client verification completed using cached scan results. Repairs needed: "
      : road == Road::kDelta ? "Client verification completed using release delta. Repairs needed: "
                             : "Client verification completed. Repairs needed: ";
  return lead + std::to_string(repairs) + ".";
}

// Keeps the new plan in memory and on disk; a failed save is only logged.
// `manifest_tag`: the tag the service gave for the plan's manifest.
asio::awaitable<Result<Unit>> keep_plan(const LauncherState& state, const UpdateFolders& folders,
                                        const std::shared_ptr<const ClientUpdatePlanOutput>& plan,
                                        const std::optional<std::string>& manifest_tag,
                                        const char* kind) {
  // Memory comes first, and its failure ends the whole preparation, whereas a failed save below
  // still returns success: the new plan then just does not survive a restart.
  if (auto stored = store_shared_prepared_plan(state, folders.path(), plan); !stored)
    co_return stored;
  auto saved = co_await blocking([&] {
    return save_prepared_plan(folders.workspace(), *plan, UtcDateTime::now(), manifest_tag);
  });
  if (!saved) {
    append_verification_log(folders, std::string("Failed to persist ") + kind +
                                         " client verification plan at '" +
                                         folders.workspace().child_path("prepared-plan.json") +
                                         "': " + saved.error().message);
  }
  co_return Unit{};
}

// Everything after the first progress record; any error takes the caller's
// failure path.
asio::awaitable<Result<Prepared>> prepare_steps(LauncherState state, const UpdateFolders& folders,
                                                QuilletSearch search) {
  const std::string& folder = folders.path();
  const files::Folder& workspace = folders.workspace();
  auto ready =
      co_await blocking([&] { return prepare_updater_workspace(folders, WorkspaceNote::kLog); });
  PELMO_CO_TRY(ready);

  // Shared, not copied: the plan answered is the one kept.
  using SharedPlan = std::shared_ptr<const ClientUpdatePlanOutput>;
  // `loaded` tells "read, but nothing usable" (true with a null plan) from "not read yet", so a
  // missing or bad file is not read a second time.
  struct StoredPlan {
    bool loaded = false;
    SharedPlan plan;  // none: no usable prepared-plan.json
  };
  auto read_stored = [&] {
    auto stored = load_prepared_plan(workspace);
    return StoredPlan{true, stored
                                ? std::make_shared<const ClientUpdatePlanOutput>(std::move(*stored))
                                : nullptr};
  };
  // After a restart nothing is kept, but the stored plan's manifest is the
  // record a fetch decoded from a reply with the tag written beside it: kept
  // again, an unchanged release need not be sent again. The plan is then
  // read now instead of below.
  StoredPlan stored_file;
  if (!state.kept_manifest->get()) {
    stored_file = co_await blocking([&] {
      auto tag = load_prepared_plan_manifest_tag(workspace);
      // Without a tag there is nothing to seed, so the plan is not read now; `loaded` stays false
      // and load_stored reads it if it is needed.
      if (!tag) return StoredPlan{};
      StoredPlan read = read_stored();
      if (read.plan && manifest_tag_fits(*tag, *read.plan)) {
        // The aliasing pointer shares ownership of the whole plan while pointing at its manifest:
        // nothing is copied, and the plan stays alive as long as the manifest is kept.
        state.kept_manifest->seed(
            std::move(tag->manifest_tag),
            std::shared_ptr<const UpdateManifestOutput>(read.plan, &read.plan->manifest));
      }
      // Returned even when the tag does not fit: the plan is still a candidate for reuse or delta
      // below.
      return read;
    });
  }

  auto fetch = fetch_release(state, folders,
                             ReleaseFetchSteps{.report_progress = true, .log_base_url = true});
  auto fetched = co_await std::move(fetch);
  PELMO_CO_TRY(fetched);
  const UpdateChannelStateOutput& channel_state = fetched->channel_state;
  const UpdateManifestOutput& manifest = *fetched->manifest;
  co_await blocking([&] { inspect_protected_root_files(folders, manifest); });

  // Candidates: the kept plan of this folder when recent, and the stored
  // one, read only when the kept plan cannot simply be reused.
  auto memory = take_recent_prepared_plan(state, folder, kRecentPlanAge);
  PELMO_CO_TRY(memory);
  // This lambda is itself a coroutine and captures by reference, so the lambda object must outlive
  // the call; awaiting it within this scope sees to that.
  auto load_stored = [&]() -> asio::awaitable<SharedPlan> {
    if (!stored_file.loaded) stored_file = co_await blocking(read_stored);
    co_return stored_file.plan;
  };
  bool stored_loaded = false;
  std::vector<SharedPlan> candidates;
  if (*memory) candidates.push_back(*memory);

  // Reuse: the first candidate the folder still agrees with.
  for (std::size_t i = 0;; ++i) {
    // The list can grow while it is walked. With a memory plan that no longer fits, i=1 meets size
    // 1, the stored plan is read and appended, and i=1 is tried; at i=2 the loop ends. With no
    // plan at all, i=0 reads the file, finds nothing and ends.
    if (i == candidates.size() && !stored_loaded) {
      SharedPlan stored = co_await load_stored();
      stored_loaded = true;
      if (stored) candidates.push_back(std::move(stored));
    }
    if (i == candidates.size()) break;
    const SharedPlan& candidate = candidates[i];
    bool valid = co_await blocking(
        [&] { return cached_plan_still_valid(folders, *candidate, channel_state, manifest); });
    if (!valid) continue;
    if (!plan_is_consistent(*candidate)) {
      append_verification_log(
          folders, "Discarded inconsistent cached client verification plan; running a fresh scan.");
      break;
    }
    append_verification_log(
        folders,
        "Reused cached client verification plan for release='" +
            candidate->manifest.release_version +
            "' repairs=" + std::to_string(candidate->repair_actions.size()) +
            " critical_mismatches=" + std::to_string(candidate->summary.critical_mismatches));
    // Makes a plan read from disk the one in memory as well; the file itself needs no new save.
    PELMO_CO_TRY(store_shared_prepared_plan(state, folder, candidate));
    co_return Prepared{candidate, Road::kReuse};
  }
  // Still false only when the loop broke off at an inconsistent memory plan; the stored plan is
  // then read as a further base for the delta.
  if (!stored_loaded) {
    SharedPlan stored = co_await load_stored();
    if (stored) candidates.push_back(std::move(stored));
  }

  // Delta, from each candidate in turn.
  for (const SharedPlan& candidate : candidates) {
    auto delta = co_await blocking(
        [&] { return prepare_delta_plan(folders, *candidate, channel_state, manifest); });
    // An error ends the preparation, while an empty result only passes the turn to the next
    // candidate and, after the last, to the full scan.
    PELMO_CO_TRY(delta);
    if (!*delta) continue;
    auto plan = std::make_shared<const ClientUpdatePlanOutput>(std::move(**delta));
    append_verification_log(
        folders, "Prepared delta verification plan from release='" +
                     candidate->manifest.release_version + "' to release='" +
                     plan->manifest.release_version +
                     "' repairs=" + std::to_string(plan->repair_actions.size()) +
                     " bytes_to_download=" + std::to_string(plan->summary.bytes_to_download));
    PELMO_CO_TRY(co_await keep_plan(state, folders, plan, fetched->manifest_tag, "delta"));
    co_return Prepared{std::move(plan), Road::kDelta};
  }

  // Full scan.
  PELMO_CO_TRY(report_scan_started(state, manifest.files.size(), folder));
  auto scan = co_await run_client_verification(state, folders, manifest, search);
  PELMO_CO_TRY(scan);
  auto plan = co_await blocking([&]() -> Result<ClientUpdatePlanOutput> {
    // Logged first, because building the plan moves the scan result away.
    log_hasher_summary(folders, *scan);
    auto built = build_plan_from_scan(folders.game(), channel_state, manifest, std::move(*scan));
    if (!built) return built;
    // Checked before keep_plan, so an inconsistent scan plan reaches neither memory nor disk.
    PELMO_TRY(check_plan_consistency(*built));
    return built;
  });
  PELMO_CO_TRY(plan);
  append_verification_log(
      folders, "Prepared verification plan repairs=" + std::to_string(plan->repair_actions.size()) +
                   " bytes_to_download=" + std::to_string(plan->summary.bytes_to_download) +
                   " can_launch=" + (plan->can_launch ? "true" : "false"));
  auto shared = std::make_shared<const ClientUpdatePlanOutput>(std::move(plan).value());
  PELMO_CO_TRY(co_await keep_plan(state, folders, shared, fetched->manifest_tag, "prepared"));
  co_return Prepared{std::move(shared), Road::kScan};
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<const ClientUpdatePlanOutput>>> prepare_client_update(
    LauncherState state, PrepareClientUpdateInput input, QuilletSearch search) {
  auto start =
      start_update_flow(state, std::move(input.game_working_directory),
                        UpdateFlowTexts{"prepare_client_update",
                                        "prepare_client_update is waiting for an existing client "
                                        "verification to finish."});
  auto started = co_await std::move(start);
  PELMO_CO_TRY(started);
  const UpdateFolders& folders = started->folders;
  const std::string folder = folders.path();
  // Points into `started`, which lives to the end of this coroutine; an early return, as from the
  // PELMO_CO_TRY below, leaves ending the slot to its destructor.
  VerificationSlot* slot = &started->slot;

  std::string log_path = verification_log_path(folder);
  ClientUpdateProgressOutput first;
  first.is_active = true;
  first.phase = ClientUpdatePhase::kPreparing;
  first.current_file_path = log_path;
  first.message = "Preparing client verification. Debug log: " + log_path;
  PELMO_CO_TRY(set_client_update_progress(state, std::move(first)));

  auto prepared = co_await prepare_steps(state, folders, std::move(search));
  if (!prepared) {
    (void)slot->end();
    const AppError& error = prepared.error();
    append_verification_log(folders,
                            "prepare_client_update failed: " + format_error_for_log(error));
    ClientUpdateProgressOutput failed;
    failed.phase = ClientUpdatePhase::kFailed;
    failed.message = error.message;
    (void)set_client_update_progress(state, std::move(failed));
    // Moved last: `error` refers into `prepared` and is read for the log and the message above.
    co_return unexpected(std::move(prepared).error());
  }
  ClientUpdateProgressOutput done;
  done.phase = ClientUpdatePhase::kCompleted;
  // The totals come from the plan's summary and not from scan counters, since the reuse and delta
  // roads run no scan.
  done.total_files = prepared->plan->summary.expected_files;
  done.total_download_bytes = prepared->plan->summary.bytes_to_download;
  done.message = completion_text(prepared->road, prepared->plan->repair_actions.size());
  // Written while the slot is held, so begin_client_verification refuses a newcomer until the
  // record stands. A failure here is returned although the plan is already kept.
  if (auto set = set_client_update_progress(state, std::move(done)); !set) {
    (void)slot->end();
    co_return unexpected(std::move(set).error());
  }
  (void)slot->end();
  co_return std::move(prepared->plan);
}

}  // namespace pelmo::updater
