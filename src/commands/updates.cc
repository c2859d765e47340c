#include "commands/updates.h"

#include "api/update_requests.h"
#include "commands/command_table.h"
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

asio::awaitable<Result<ClientUpdatePlanOutput>> prepare_client_update(LauncherState state,
                                                                      PrepareClientUpdateInput payload) {
  co_return co_await updater::prepare_client_update(std::move(state), std::move(payload));
}

Result<ClientUpdateProgressOutput> get_client_update_progress(LauncherState state) {
  return updater::client_update_progress_snapshot(state);
}

Result<LauncherUpdateProgressOutput> get_launcher_update_progress(LauncherState state) {
  return updater::launcher_update_progress_snapshot(state);
}

void register_update_commands(CommandTable& table) {
  table.add("get_update_channel_state", CommandMode::kTask, get_update_channel_state, state_param());
  table.add("get_update_manifest", CommandMode::kTask, get_update_manifest, state_param());
  table.add("prepare_client_update", CommandMode::kTask, prepare_client_update, state_param(),
            arg<PrepareClientUpdateInput>("payload"));
  table.add("get_client_update_progress", CommandMode::kTask, get_client_update_progress, state_param());
  table.add("get_launcher_update_progress", CommandMode::kTask, get_launcher_update_progress, state_param());
}

}  // namespace pelmo::commands
