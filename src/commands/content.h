// The published content commands: the public lists, the administrator's
// access query and lists, create, update, delete and reorder, and the image
// picker and upload of slides and news.
#pragma once

#include "commands/command_table.h"

namespace pelmo::commands {

void register_content_commands(CommandTable& table);

}  // namespace pelmo::commands
