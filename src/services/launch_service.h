// The launch session and the game start: start_session opens a session with
// the security service and keeps its two ids as the active session;
// launch_game starts the game under it (launch_game_without_session first
// resets the runtime record and starts it without one); send_heartbeat
// reports a running session and stops the game when the service denies it.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/state.h"
#include "models/app_error.h"
#include "models/launch.h"

namespace pelmo::services {

inline constexpr std::string_view kSessionDeniedStopCode = "ANTICHEAT_SESSION_DENIED";

// "trace_" and the 32 hexadecimal digits of a new random version 4 UUID.
std::string new_trace_id();

asio::awaitable<Result<StartSessionOutput>> start_session(LauncherState state,
                                                          StartSessionInput payload);

asio::awaitable<Result<HeartbeatOutput>> send_heartbeat(LauncherState state,
                                                        HeartbeatInput payload);

// Both run the file checks and the process start on the calling task; they
// never wait for the game.
Result<LaunchGameOutput> launch_game(LauncherState state, LaunchGameInput payload);
Result<LaunchGameOutput> launch_game_without_session(LauncherState state, LaunchGameInput payload);

}  // namespace pelmo::services
