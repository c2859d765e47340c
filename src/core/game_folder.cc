/*
 * Turns the reason a game folder's path was refused into the error shown to the player, with a
 * remedy that fits the reason.
 */
#include "core/game_folder.h"

#include "common/base/text.h"

namespace pelmo {

AppError game_folder_changeable(std::string_view game_folder, const files::PathRefusal& refusal) {
  const std::string folder = "'" + to_utf8_lossy(refusal.folder) + "'";
  std::string message =
      "The game folder '" + to_utf8_lossy(game_folder) + "' could be changed by another account: ";
  // There is no default case: a new reason without a case of its own would leave the message
  // ending after the colon, with neither cause nor remedy.
  switch (refusal.why) {
    // The one case with two remedies: in a sticky folder others may still add entries, but cannot
    // rename or delete those they do not own.
    case files::PathRefusal::Why::kNotSticky:
      message += "others may write to the folder " + folder +
                 " on its way, which is not sticky. Make " + folder +
                 " sticky (chmod +t), or move the game folder into a folder that only you can "
                 "change.";
      break;
    case files::PathRefusal::Why::kOwnedByOther:
      message += "the folder " + folder +
                 " on its way belongs to another account. Move the game folder into a folder "
                 "that only you can change.";
      break;
    case files::PathRefusal::Why::kSystem:  // no refusal of this kind
    case files::PathRefusal::Why::kEntryOfOther:
      message += "in the folder " + folder +
                 ", which others may write to, the entry on its way belongs to another account. "
                 "Move the game folder into a folder that only you can change.";
      break;
  }
  return app_error(kGameFolderChangeableCode, std::move(message));
}

}  // namespace pelmo
