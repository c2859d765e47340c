/*
 * Brings a game folder to the state of the fetched release and reports progress on the way.
 * run_client_repair takes the flow's slot, cleans and prepares the workspace, fetches the release
 * and lets choose_plan settle what to repair; an empty plan ends the run there. Otherwise a
 * RepairRun carries the release, the plan and the counters into download_and_place, which stages
 * the downloads before it replaces files. An error from that step, or from storing the clean plan
 * after it, goes through the closing lines that drop the kept plan and mark the progress as
 * failed.
 */
#include "updater/apply.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "common/base/saturating.h"
#include "core/tasks.h"
#include "platform/local_data.h"
#include "updater/client_inventory.h"
#include "updater/file_checks.h"
#include "updater/hash_cache.h"
#include "updater/path_rules.h"
#include "updater/prepared_plan_file.h"
#include "updater/progress.h"
#include "updater/repair_download.h"
#include "updater/repair_plan.h"
#include "updater/update_flow.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr std::size_t kDefaultParallelism = 4;

// The plan after a successful repair: this run's release, nothing to do.
ClientUpdatePlanOutput clean_plan(const FetchedRelease& release, std::uint64_t expected_files) {
  // Every expected file is counted as healthy: 120 expected files give 120 healthy ones, with no
  // repair actions.
  ClientUpdatePlanOutput plan;
  plan.channel_state = release.channel_state;
  plan.manifest = *release.manifest;
  plan.summary.expected_files = expected_files;
  plan.summary.healthy_files = expected_files;
  plan.has_pending_repairs = false;
  plan.can_launch = true;
  return plan;
}

// Goes to stderr only: a workspace that could not be emptied does not change the outcome, and both
// callers carry on after the report.
void report_cleaning_failure(const char* after, const std::string& folder,
                             const CleaningFailure& failure) {
  std::fprintf(stderr, "Failed to clean the updater workspace after %s in '%s': %s\n", after,
               folder.c_str(), failure.text.c_str());
}

// The plan to apply: a full repair's; else the kept plan when the folder
// still agrees with it; else one built from a fresh scan, and kept.
asio::awaitable<Result<ClientUpdatePlanOutput>> choose_plan(const LauncherState& state,
                                                            const UpdateFolders& folders,
                                                            const FetchedRelease& release,
                                                            bool full_repair,
                                                            const QuilletSearch& search) {
  const std::string& folder = folders.path();
  if (full_repair) {
    // A full repair consults neither the kept plan nor a scan, and its plan is not stored.
    co_return co_await blocking([&]() -> Result<ClientUpdatePlanOutput> {
      auto plan = build_full_repair_plan(folders.game(), release.channel_state, *release.manifest);
      if (!plan) return plan;
      PELMO_TRY(check_plan_consistency(*plan));
      return plan;
    });
  }

  auto memory = take_recent_prepared_plan(state, folder, std::nullopt);
  PELMO_CO_TRY(memory);
  if (*memory) {
    const ClientUpdatePlanOutput& kept = **memory;
    // The protected files the player has are never replaced, whatever the
    // kept plan says; the pruned plan is not stored.
    auto pruned = co_await blocking([&]() -> std::optional<Result<ClientUpdatePlanOutput>> {
      if (!cached_plan_still_valid(folders, kept, release.channel_state, *release.manifest))
        return std::nullopt;
      return preserve_protected_root_files(folders.game(), kept);
    });
    // There are three outcomes: none means the kept plan no longer fits and leads to a fresh scan,
    // an error ends the run, and a plan goes on to the consistency test.
    if (pruned) {
      PELMO_CO_TRY(*pruned);
      // Tested after the pruning, so it judges the plan that would really be applied. An
      // inconsistency here costs only a new scan, while in a freshly built plan it is an error, as
      // nothing is left to fall back on.
      if (plan_is_consistent(**pruned)) co_return std::move(**pruned);
      append_verification_log(
          folders,
          "Discarded inconsistent cached repair plan before apply; rebuilding from a fresh scan.");
    }
  }

  auto scan = co_await run_client_verification(state, folders, *release.manifest, search);
  PELMO_CO_TRY(scan);
  auto plan = co_await blocking([&]() -> Result<ClientUpdatePlanOutput> {
    auto built = build_plan_from_scan(folders.game(), release.channel_state, *release.manifest,
                                      std::move(*scan));
    if (!built) return built;
    PELMO_TRY(check_plan_consistency(*built));
    return built;
  });
  if (!plan) co_return plan;
  // Stored before it is applied; if the storing fails, the run ends here, before the downloads
  // start.
  PELMO_CO_TRY(store_prepared_plan(state, folder, *plan));
  co_return plan;
}

// What one repair carries from its plan to its answer. folders and options are borrowed, so what
// they point to must outlive the awaits in download_and_place; run_client_repair keeps both in its
// own coroutine frame.
struct RepairRun {
  LauncherState state;
  const UpdateFolders* folders;
  FetchedRelease release;
  ClientUpdatePlanOutput plan;
  std::size_t parallelism = kDefaultParallelism;
  std::uint64_t total_download_bytes = 0;
  const RepairRunOptions* options = nullptr;
  // Gains a path after each successful placing, so its size is the number of files replaced so
  // far.
  std::vector<std::string> updated_paths{};
};

// The downloads, their placing and the hash cache's refresh, up to the
// clean plan's storing; every error takes the caller's failure path.
asio::awaitable<Result<Unit>> download_and_place(RepairRun& run) {
  const UpdateFolders& folders = *run.folders;
  // Held until the function ends, because each placing below is handed the same staging folder
  // that the downloads filled.
  auto staging = co_await blocking([&] { return open_staging_folder(folders.workspace()); });
  PELMO_CO_TRY(staging);
  LauncherState download_state = copy_launcher_state(run.state);
  // A copy, because the caller still needs the plan's actions for the file count in the completed
  // progress.
  std::vector<ClientUpdateRepairActionOutput> actions = run.plan.repair_actions;
  auto download = download_repair_files(std::move(download_state), *staging, std::move(actions),
                                        run.parallelism, run.options->download_client);
  auto staged = co_await std::move(download);
  PELMO_CO_TRY(staged);

  if (auto r = report_applying_repairs(run.state); !r) co_return r;
  const PlaceRepairedFile& place = run.options->place;
  std::vector<PlacedFileRecord> placed_files;
  placed_files.reserve(staged->size());
  for (std::size_t i = 0; i < staged->size(); ++i) {
    const StagedRepairFile& file = (*staged)[i];
    if (auto r = report_applying_repaired_file(run.state, file.path, i); !r) co_return r;
    // Awaited inside the loop, so files are placed one at a time in staged order. The first
    // failure stops the rest and leaves the earlier files replaced.
    auto placed = co_await blocking([&] {
      // An unset place falls back to replace_repaired_file; either way the result is kept in the
      // file's record for the cache refresh.
      return place ? place(folders, **staging, file)
                   : replace_repaired_file(folders, **staging, file);
    });
    if (!placed) co_return unexpected(std::move(placed).error());
    placed_files.push_back(PlacedFileRecord{file.path, file.expected_blake3, *placed});
    run.updated_paths.push_back(file.path);
    if (auto r = count_repaired_file(run.state); !r) co_return r;
  }
  if (auto r = report_finalizing_repairs(run.state); !r) co_return r;
  // Runs once over the whole staged list, after the last file has been placed and before the hash
  // cache is refreshed.
  auto finalized = co_await blocking([&] { return finalize_repaired_file(folders, *staged); });
  if (!finalized) co_return finalized;

  auto refreshed = co_await blocking(
      [&] { return refresh_hash_cache_after_apply(folders, *run.release.manifest, placed_files); });
  // The new files are already in place, so a cache that could not be refreshed is only logged and
  // the repair still counts as done.
  if (!refreshed) {
    append_verification_log(folders, "Failed to refresh the persisted hash cache after apply: " +
                                         refreshed.error().message);
  }
  co_return Unit{};
}

}  // namespace

asio::awaitable<Result<ApplyClientUpdateOutput>> run_client_repair(LauncherState state,
                                                                   ApplyClientUpdateInput input) {
  RepairRunOptions options;
  auto repair = run_client_repair(std::move(state), std::move(input), std::move(options));
  co_return co_await std::move(repair);
}

// No wish gives 4, a wish of 0 is raised to 1, and one above kMaxRepairParallelism is lowered to
// that limit.
std::size_t repair_download_parallelism(std::optional<std::uint32_t> wanted) {
  if (!wanted) return kDefaultParallelism;
  return std::clamp<std::size_t>(*wanted, 1, kMaxRepairParallelism);
}

asio::awaitable<Result<ApplyClientUpdateOutput>> run_client_repair(LauncherState state,
                                                                   ApplyClientUpdateInput input,
                                                                   RepairRunOptions options) {
  // Only the folder text is moved out of input; force_full_repair and max_parallel_downloads are
  // still read from it further down.
  auto start = start_update_flow(
      state, std::move(input.game_working_directory),
      UpdateFlowTexts{"apply_client_update",
                      "apply_client_update is waiting for an existing client verification "
                      "or repair to finish."});
  auto started = co_await std::move(start);
  PELMO_CO_TRY(started);
  const UpdateFolders& folders = started->folders;
  const std::string folder = folders.path();
  VerificationSlot& slot = started->slot;

  // The record is not active yet: the previous run's leftovers go.
  auto cleaned = co_await blocking([&] { return clean_stale_workspace(state, folders); });
  PELMO_CO_TRY(cleaned);
  auto workspace =
      co_await blocking([&] { return prepare_updater_workspace(folders, WorkspaceNote::kLog); });
  PELMO_CO_TRY(workspace);

  auto fetch = fetch_release(state, folders, ReleaseFetchSteps{});
  auto release = co_await std::move(fetch);
  if (!release) {
    (void)slot.end();
    co_return unexpected(std::move(release).error());
  }
  co_await blocking([&] { inspect_protected_root_files(folders, *release->manifest); });

  // Until the downloads start, an error is returned as it is: none of the
  // game's files has changed yet.
  const bool full_repair = input.force_full_repair.value_or(false);
  auto choose = choose_plan(state, folders, *release, full_repair, options.search);
  auto plan = co_await std::move(choose);
  PELMO_CO_TRY(plan);

  // With nothing to repair, the answer takes the plan's own summary. A failed cleaning is merely
  // reported, while a failed progress reset is returned as the error.
  if (plan->repair_actions.empty()) {
    auto emptied = co_await blocking([&] { return clean_updater_workspace(folders); });
    if (!emptied) report_cleaning_failure("a no-op verification", folder, emptied.error());
    PELMO_CO_TRY(reset_client_update_progress(state));
    (void)slot.end();
    ApplyClientUpdateOutput answer;
    answer.release_version = release->manifest->release_version;
    answer.can_launch = true;
    answer.summary = plan->summary;
    co_return answer;
  }

  // The release and the plan are moved into run, so the code below must go through run.release and
  // run.plan instead of the emptied locals.
  RepairRun run{state, &folders, std::move(release).value(), std::move(plan).value()};
  // options is a by-value parameter of this coroutine, so the pointer stays valid until the run
  // ends.
  run.options = &options;
  run.parallelism = repair_download_parallelism(input.max_parallel_downloads);
  std::vector<ClientUpdateRepairActionOutput> unique = unique_downloads(run.plan.repair_actions);
  // Sums the unique downloads, not the repair actions, so the log can show more files than
  // downloads. An overflowing sum stays at the largest value instead of wrapping round to a small
  // one.
  for (const auto& a : unique)
    run.total_download_bytes = saturating_add(run.total_download_bytes, a.expected_size);
  // Measured before the downloads start, so the first progress shown already credits what the
  // workspace holds.
  std::uint64_t already_staged =
      co_await blocking([&] { return staged_download_bytes(folders.workspace(), unique); });
  append_verification_log(
      folders, "Applying repair plan files=" + std::to_string(run.plan.repair_actions.size()) +
                   " unique_downloads=" + std::to_string(unique.size()) +
                   " total_download_bytes=" + std::to_string(run.total_download_bytes) +
                   " parallelism=" + std::to_string(run.parallelism));
  ClientUpdateProgressOutput preparing;
  preparing.is_active = true;
  preparing.phase = ClientUpdatePhase::kPreparing;
  preparing.total_files = run.plan.repair_actions.size();
  preparing.total_download_bytes = run.total_download_bytes;
  // Capped at the total: with 100 bytes planned and 120 found staged, the progress starts at 100
  // and not beyond its own end.
  preparing.downloaded_bytes = std::min(run.total_download_bytes, already_staged);
  preparing.message = "Preparing client repair downloads.";
  PELMO_CO_TRY(set_client_update_progress(state, std::move(preparing)));

  auto steps = download_and_place(run);
  auto done = co_await std::move(steps);
  if (done) {
    ClientUpdatePlanOutput clean = clean_plan(run.release, run.plan.summary.expected_files);
    // The clean plan is kept twice, with different weight: failing to store it in the launcher's
    // state turns the run into a failure, while failing to save it in the workspace is only
    // logged.
    if (auto stored = store_prepared_plan(state, folder, clean); !stored) {
      done = unexpected(std::move(stored).error());
    } else {
      auto saved = co_await blocking([&] {
        return save_prepared_plan(folders.workspace(), clean, UtcDateTime::now(),
                                  run.release.manifest_tag);
      });
      if (!saved) {
        append_verification_log(folders,
                                "Failed to persist the clean post-update verification plan at '" +
                                    folders.workspace().child_path("prepared-plan.json") +
                                    "': " + saved.error().message);
      }
    }
    // Asked again because the storing above may have turned done into an error, which then takes
    // the failure path below.
    if (done) {
      (void)slot.end();
      append_verification_log(folders,
                              "apply_client_update completed updated_files=" +
                                  std::to_string(run.updated_paths.size()) +
                                  " downloaded_bytes=" + std::to_string(run.total_download_bytes));
      auto emptied = co_await blocking([&] { return clean_updater_workspace(folders); });
      if (!emptied) report_cleaning_failure("a successful update", folder, emptied.error());
      ClientUpdateProgressOutput completed;
      completed.phase = ClientUpdatePhase::kCompleted;
      completed.total_files = run.plan.repair_actions.size();
      completed.repaired_files = run.updated_paths.size();
      completed.total_download_bytes = run.total_download_bytes;
      completed.downloaded_bytes = run.total_download_bytes;
      completed.message = "Client repair completed.";
      PELMO_CO_TRY(set_client_update_progress(state, std::move(completed)));
      ApplyClientUpdateOutput answer;
      answer.release_version = run.release.manifest->release_version;
      // Counted before updated_paths is moved into the answer below; after the move its size could
      // no longer be relied on.
      answer.updated_files = run.updated_paths.size();
      // The planned size of the unique downloads, so bytes that were staged before the run started
      // are included.
      answer.downloaded_bytes = run.total_download_bytes;
      answer.updated_paths = std::move(run.updated_paths);
      answer.can_launch = true;
      answer.summary = clean.summary;
      co_return answer;
    }
  }

  // Files may have been placed: the kept plan no longer matches the folder
  // and goes, and the progress shows the failure. Nothing is rolled back.
  AppError error = std::move(done).error();
  (void)slot.end();
  append_verification_log(folders, "apply_client_update failed: " + error.message);
  (void)clear_prepared_plan(state);
  (void)fail_client_update(state, error.message);
  // Moved out last, because the log line and the failed progress above still read its message.
  co_return unexpected(std::move(error));
}

}  // namespace pelmo::updater
