// The game folder as a command reaches it: the settings' path resolved once,
// and refused where another account could change what it names.
#pragma once

#include <string>
#include <string_view>

#include "common/files/folder.h"
#include "models/app_error.h"

namespace pelmo {

// A game folder whose path another account could change.
inline constexpr std::string_view kGameFolderChangeableCode = "GAME_FOLDER_CHANGEABLE_BY_OTHERS";

// That refusal, naming the folder on the way that others may change and
// what mends it.
AppError game_folder_changeable(std::string_view game_folder, const files::PathRefusal& refusal);

}  // namespace pelmo
