/*
 * Runs the system's open-file dialog for an image and turns its outcome into a path, none or a
 * fixed error. The item's current path decides only where the dialog opens, and the filter is
 * filled from the same type table that prepare_image_upload checks.
 */
#include "services/image_picking.h"

#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <utility>

#include "common/base/text.h"
#include "platform/file_status.h"
#include "platform/folder_picker.h"
#include "services/image_upload.h"

namespace pelmo::services {

std::optional<std::string> image_picker_start_folder(std::optional<std::string> current_path) {
  if (!current_path) return std::nullopt;
  std::optional<std::string> trimmed = trim_non_empty(std::move(*current_path));
  if (!trimmed) return std::nullopt;
  if (platform::is_folder(*trimmed)) return trimmed;
  // "/pics/a.png" gives "/pics". The file itself need not exist, only its parent.
  std::string parent = std::filesystem::path(*trimmed).parent_path().string();
  // A bare name's parent is the empty path, which names no folder.
  if (parent.empty() || !platform::is_folder(parent)) return std::nullopt;
  return parent;
}

asio::awaitable<Result<std::optional<std::string>>> pick_launcher_image(
    std::optional<std::string> current_path, std::string_view title) {
  platform::FilePickRequest request{
      std::string(title), "Image files", {}, image_picker_start_folder(std::move(current_path))};
  for (const ImageType& type : image_types())
    request.filter_extensions.emplace_back(type.extension);
  platform::FilePickOutcome outcome =
      co_await platform::async_pick_file(std::move(request), asio::use_awaitable);
  // Why the dialog could not run is not the administrator's concern.
  if (!outcome) {
    co_return unexpected(app_error(
        "IMAGE_PICKER_FAILED", "The launcher could not open the image picker. Please try again."));
  }
  // The outer result says whether the dialog ran, the inner one whether a file was chosen, so a
  // cancel is a success without a path.
  if (!*outcome) co_return std::optional<std::string>();
  co_return trim_non_empty(to_utf8_lossy(**outcome));
}

}  // namespace pelmo::services
