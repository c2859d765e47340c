/*
 * Gives the update commands functions that the command table can register and leaves the work to
 * the api and updater layers. The channel state and the manifest are awaited from the service
 * through the state's client. Preparing and applying hand the state and the payload over to
 * updater coroutines and wait for their result. The progress commands do not wait; they return a
 * snapshot, and errors from the layers below pass through unchanged.
 */
#include "commands/updates.h"

#include "api/update_requests.h"
#include "commands/command_table.h"
#include "updater/apply.h"
#include "updater/launcher_update.h"
#include "updater/prepare.h"
#include "updater/progress.h"

namespace pelmo::commands {

asio::awaitable<Result<UpdateChannelStateOutput>> get_update_channel_state(LauncherState state) {
  co_return co_await api::fetch_update_channel_state(state.client);
}

asio::awaitable<Result<UpdateManifestOutput>> get_update_manifest(LauncherState state) {
  co_return co_await api::fetch_update_manifest(state.client);
}

asio::awaitable<Result<std::shared_ptr<const ClientUpdatePlanOutput>>> prepare_client_update(
    LauncherState state, PrepareClientUpdateInput payload) {
  // Named first: the default argument's temporary must not stand inside
  // the co_await (g++ 12 destroys it twice).
  auto prepare = updater::prepare_client_update(std::move(state), std::move(payload));
  // An awaitable cannot be copied and can be awaited only once, so the local is moved in here and
  // must not be used afterwards.
  co_return co_await std::move(prepare);
}

asio::awaitable<Result<ApplyClientUpdateOutput>> apply_client_update(
    LauncherState state, ApplyClientUpdateInput payload) {
  // Named before it is awaited, the same two steps as in prepare_client_update.
  auto repair = updater::run_client_repair(std::move(state), std::move(payload));
  co_return co_await std::move(repair);
}

// One call gives one snapshot, so the page has to ask again to see the progress move.
Result<ClientUpdateProgressOutput> get_client_update_progress(LauncherState state) {
  return updater::client_update_progress_snapshot(state);
}

Result<LauncherUpdateProgressOutput> get_launcher_update_progress(LauncherState state) {
  return updater::launcher_update_progress_snapshot(state);
}

void register_update_commands(CommandTable& table) {
  table.add("get_update_channel_state", CommandMode::kTask, get_update_channel_state,
            state_param());
  table.add("get_update_manifest", CommandMode::kTask, get_update_manifest, state_param());
  table.add("prepare_client_update", CommandMode::kTask, prepare_client_update, state_param(),
            arg<PrepareClientUpdateInput>("payload"));
  table.add("apply_client_update", CommandMode::kTask, apply_client_update, state_param(),
            arg<ApplyClientUpdateInput>("payload"));
  table.add("get_client_update_progress", CommandMode::kTask, get_client_update_progress,
            state_param());
  table.add("get_launcher_update_progress", CommandMode::kTask, get_launcher_update_progress,
            state_param());
}

}  // namespace pelmo::commands
