#include "commands/game_folder_picker.h"

#include <asio/use_awaitable.hpp>

#include "common/base/text.h"
#include "platform/file_status.h"
#include "platform/folder_picker.h"

namespace pelmo::commands {

asio::awaitable<Result<std::optional<std::string>>> pick_game_working_directory(
    std::optional<std::string> current_path) {
  platform::FolderPickRequest request{std::string(kGameFolderPickerTitle), std::nullopt};
  if (current_path) {
    if (auto trimmed = trim_non_empty(std::move(*current_path));
        trimmed && platform::is_folder(*trimmed)) {
      request.start_folder = std::move(trimmed);
    }
  }
  platform::FolderPickOutcome outcome =
      co_await platform::async_pick_folder(std::move(request), asio::use_awaitable);
  // Why the dialog could not run is not the player's concern; the message
  // tells them what to do instead.
  if (!outcome) {
    co_return unexpected(app_error(
        "FOLDER_PICKER_FAILED",
        "The launcher could not open the folder picker. Please enter your game folder manually."));
  }
  if (!*outcome) co_return std::optional<std::string>();
  co_return trim_non_empty(to_utf8_lossy(**outcome));
}

}  // namespace pelmo::commands
