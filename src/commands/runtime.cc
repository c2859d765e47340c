#include "commands/command_table.h"

namespace pelmo::commands {

// The runtime commands are registered here once they are built.
void register_runtime_commands(CommandTable&) {}

}  // namespace pelmo::commands
