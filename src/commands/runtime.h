// The runtime commands: configuration, pipe and game state, the service
// probe, the public server status and the reset of the runtime record.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/shell.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/runtime_status.h"

namespace pelmo::commands {

// The game folder named by RUVO_GAME_WORKING_DIR, else RUVO_GAME_DIRECTORY
// (read only when the first is unset), trimmed; none when blank.
std::optional<std::string> default_game_directory_from_env();

Result<RuntimeConfigOutput> get_runtime_config(AppHandle& app, LauncherState state);
Result<IpcStatusOutput> get_ipc_status(LauncherState state);
Result<GameProcessStateOutput> get_game_process_state(LauncherState state);
asio::awaitable<Result<ProbeApiOutput>> probe_api(LauncherState state);
asio::awaitable<Result<PublicServerStatusOutput>> get_public_server_status(LauncherState state);
Result<Unit> reset_runtime_state(LauncherState state);

}  // namespace pelmo::commands
