// The launch commands: the session start, the heartbeat and the two game
// starts. The bodies are the launch service's own.
#include "commands/command_table.h"
#include "services/launch_service.h"

namespace pelmo::commands {

void register_launch_commands(CommandTable& table) {
  constexpr CommandMode kTask = CommandMode::kTask;
  table.add("start_session", kTask, services::start_session, state_param(),
            arg<StartSessionInput>("payload"));
  table.add("send_heartbeat", kTask, services::send_heartbeat, state_param(),
            arg<HeartbeatInput>("payload"));
  table.add("launch_game", kTask, services::launch_game, state_param(),
            arg<LaunchGameInput>("payload"));
  table.add("launch_game_without_session", kTask, services::launch_game_without_session,
            state_param(), arg<LaunchGameInput>("payload"));
}

}  // namespace pelmo::commands
