#include "commands/command_table.h"

namespace pelmo::commands {

// The account, settings and saved sign-in commands are registered here once
// they are built.
void register_account_commands(CommandTable&) {}

}  // namespace pelmo::commands
