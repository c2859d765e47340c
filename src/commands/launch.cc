// The launch commands: the session start, the heartbeat and the two game
// starts. The bodies are the launch service's own; a program that a start
// refuses is one the last check may have called healthy by what the
// updater remembers of it, so the updater forgets that here, the one place
// that sees both.
#include "commands/command_table.h"
#include "services/game_launch.h"
#include "services/launch_service.h"
#include "updater/refused_program.h"

namespace pelmo::commands {

namespace {

template <Result<LaunchGameOutput> (*Launch)(LauncherState, LaunchGameInput)>
Result<LaunchGameOutput> launch_forgetting_a_refused_program(LauncherState state,
                                                             LaunchGameInput payload) {
  Result<LaunchGameOutput> launched = Launch(std::move(state), payload);
  if (!launched && launched.error().code == services::kUntrustedProgramCode) {
    // Its own failure is in the verification log; the refusal is the answer.
    (void)updater::forget_refused_program(
        payload.game_working_directory, normalize_client_architecture(payload.client_architecture));
  }
  return launched;
}

}  // namespace

void register_launch_commands(CommandTable& table) {
  constexpr CommandMode kTask = CommandMode::kTask;
  table.add("start_session", kTask, services::start_session, state_param(),
            arg<StartSessionInput>("payload"));
  table.add("send_heartbeat", kTask, services::send_heartbeat, state_param(),
            arg<HeartbeatInput>("payload"));
  table.add("launch_game", kTask, launch_forgetting_a_refused_program<services::launch_game>,
            state_param(), arg<LaunchGameInput>("payload"));
  table.add("launch_game_without_session", kTask,
            launch_forgetting_a_refused_program<services::launch_game_without_session>,
            state_param(), arg<LaunchGameInput>("payload"));
}

}  // namespace pelmo::commands
