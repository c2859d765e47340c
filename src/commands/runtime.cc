/*
 * Answers the page's questions about the launcher's configuration and runtime state, asks the
 * service for its health and public status, and resets the runtime record. The local answers come
 * from plain functions that read the LauncherState they are given, while the two service requests
 * are coroutines that wait on its client. Each command takes what it needs through the parameters
 * named at registration, and this code keeps no state of its own between calls.
 */
#include "commands/runtime.h"

#include "api/requests.h"
#include "api/server_time.h"
#include "commands/command_table.h"
#include "common/base/text.h"
#include "models/pipe.h"
#include "platform/environment.h"
#include "services/game_launch.h"

namespace pelmo::commands {

std::optional<std::string> default_game_directory_from_env() {
  std::optional<std::string> value = platform::environment_text("RUVO_GAME_WORKING_DIR");
  // A first variable that yields text ends the search even when that text is blank: spaces there
  // trim to none at the end, and the second variable is not consulted.
  if (!value) value = platform::environment_text("RUVO_GAME_DIRECTORY");
  if (!value) return std::nullopt;
  return trim_non_empty(std::move(*value));
}

// Has no failure of its own: when neither variable names a game folder, that field is simply none
// and the rest is still filled in.
Result<RuntimeConfigOutput> get_runtime_config(AppHandle& app, LauncherState state) {
  return RuntimeConfigOutput{
      .api_base_url = state.client.base_address(),
      .launcher_pipe_name = std::string(kLauncherPipeName),
      .launch_profile = services::preview_launch_profile(),
      .default_game_working_directory = default_game_directory_from_env(),
      .launcher_version = app.package_version(),
  };
}

Result<IpcStatusOutput> get_ipc_status(LauncherState state) {
  bool has_active_session = false;
  {
    // The lock lives only inside these braces, so the handshake is fetched afterwards in a look of
    // its own. The session flag and the handshake may therefore describe slightly different
    // moments. A record that cannot be locked here fails the whole command.
    auto runtime = lock_runtime_state(state);
    PELMO_TRY(runtime);
    has_active_session = (*runtime)->active_launch_session.has_value();
  }
  IpcStatusOutput out;
  out.pipe_name = std::string(kLauncherPipeName);
  out.has_active_session = has_active_session;
  // Without a handshake, or with the record gone bad since the first look,
  // the answer simply has no handshake.
  if (auto handshake = require_dll_handshake(state)) {
    out.handshake_received = true;
    out.dll_version = handshake->dll_version;
    out.dll_status = handshake->dll_status;
    out.nonce = handshake->nonce;
    out.pid = handshake->pid;
    out.timestamp_utc = handshake->timestamp_utc;
  }
  return out;
}

Result<GameProcessStateOutput> get_game_process_state(LauncherState state) {
  return game_process_snapshot(state);
}

asio::awaitable<Result<ProbeApiOutput>> probe_api(LauncherState state) {
  // Copied before the wait, so the answer names the address as it stood when the probe began.
  std::string address = state.client.base_address();
  Result<HealthResponse> health = co_await api::probe_health(state.client);
  PELMO_CO_TRY(health);
  co_return ProbeApiOutput{std::move(address), std::move(health->status),
                           std::move(health->service), health->timestamp};
}

asio::awaitable<Result<PublicServerStatusOutput>> get_public_server_status(LauncherState state) {
  co_return co_await api::get_json_with_retry<PublicServerStatusOutput>(state.client,
                                                                        "/public-status");
}

Result<Unit> reset_runtime_state(LauncherState state) { return reset_launcher_runtime(state); }

// The parameter sources stand in the order of each function's own parameters: get_runtime_config
// takes the application first and the state second, so app_param comes before state_param.
void register_runtime_commands(CommandTable& table) {
  table.add("get_runtime_config", CommandMode::kTask, get_runtime_config, app_param(),
            state_param());
  table.add("get_ipc_status", CommandMode::kTask, get_ipc_status, state_param());
  table.add("get_game_process_state", CommandMode::kTask, get_game_process_state, state_param());
  table.add("probe_api", CommandMode::kTask, probe_api, state_param());
  table.add("get_public_server_status", CommandMode::kTask, get_public_server_status,
            state_param());
  table.add("reset_runtime_state", CommandMode::kTask, reset_runtime_state, state_param());
}

}  // namespace pelmo::commands
