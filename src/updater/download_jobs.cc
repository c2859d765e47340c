/*
 * Turns a list of repair actions into a pull-driven sequence of jobs. The returned function keeps
 * its place in shared state, so copies of it advance one common cursor, and calls to it must not
 * overlap.
 */
#include "updater/download_jobs.h"

namespace pelmo::updater {

JobSequence<Result<StagedRepairFile>> build_download_futures(
    std::vector<ClientUpdateRepairActionOutput> actions, const LauncherState& state,
    std::shared_ptr<api::DownloadClient> client, files::SharedFolder staging,
    DownloadRoutine routine) {
  struct Walk {
    std::vector<ClientUpdateRepairActionOutput> actions;
    std::size_t next = 0;
    LauncherState state;
    std::shared_ptr<api::DownloadClient> client;
    files::SharedFolder staging;
    DownloadRoutine routine;
  };
  auto walk =
      std::make_shared<Walk>(Walk{std::move(actions), 0, copy_launcher_state(state),
                                  std::move(client), std::move(staging), std::move(routine)});
  return [walk]() -> std::optional<Job<Result<StagedRepairFile>>> {
    if (walk->next >= walk->actions.size()) return std::nullopt;
    // The cursor moves when a job is handed out, not when it runs, so a job that fails or is
    // dropped is not offered again.
    ClientUpdateRepairActionOutput action = walk->actions[walk->next++];
    return Job<Result<StagedRepairFile>>(
        [routine = walk->routine, state = copy_launcher_state(walk->state), client = walk->client,
         staging = walk->staging, action = std::move(action)]() {
          return routine(copy_launcher_state(state), client, staging, action);
        });
  };
}

}  // namespace pelmo::updater
