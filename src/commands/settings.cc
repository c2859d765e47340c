// The settings commands: the launcher settings, registered straight onto
// their service, and the game folder picker.
#include "commands/command_table.h"
#include "commands/game_folder_picker.h"
#include "services/settings_store.h"

namespace pelmo::commands {

void register_settings_commands(CommandTable& table) {
  constexpr CommandMode kTask = CommandMode::kTask;
  table.add("pick_game_working_directory", kTask, pick_game_working_directory,
            optional_arg<std::string>("currentPath"));
  table.add("load_launcher_settings", kTask, services::read_launcher_settings);
  table.add("save_launcher_settings", kTask, services::write_launcher_settings,
            arg<PersistedLauncherSettings>("settings"));
}

}  // namespace pelmo::commands
