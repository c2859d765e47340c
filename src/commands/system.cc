#include "commands/command_table.h"

namespace pelmo::commands {

void register_system_commands(CommandTable&) {}

}  // namespace pelmo::commands
