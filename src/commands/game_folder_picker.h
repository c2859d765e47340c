// The game folder picker, the one settings command with a body of its own
// (the others are registered straight onto services/settings_store.h, in
// commands/settings.cc).
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "models/app_error.h"

namespace pelmo::commands {

inline constexpr std::string_view kGameFolderPickerTitle = "Select the RUVO installation folder.";

// Opens the folder dialog, in `current_path` when that (trimmed) names an
// existing folder; the chosen folder as trimmed UTF-8 text, or none when the
// player cancels. Other commands keep running while the dialog is open.
asio::awaitable<Result<std::optional<std::string>>> pick_game_working_directory(
    std::optional<std::string> current_path);

}  // namespace pelmo::commands
