// The launch validation after the game module's handshake, under two names.
#pragma once

#include <asio/awaitable.hpp>

#include "core/state.h"
#include "models/app_error.h"
#include "models/launch.h"

namespace pelmo::commands {

inline constexpr std::string_view kValidatePath = "/launch/validate";

// Reports the stored handshake to the service under the active session and
// hands back its verdict; changes nothing in the runtime record.
asio::awaitable<Result<LaunchValidationOutput>> validate_launch_session(LauncherState state);

// validate_dll_handshake and simulate_validation.
class CommandTable;
void register_ipc_commands(CommandTable& table);

}  // namespace pelmo::commands
