// Choosing a local image for a slide or news item with the system's
// open-file dialog. Nothing is read from the chosen file here and no
// credentials are needed.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace pelmo::services {

inline constexpr std::string_view kSlideImagePickerTitle = "Select a launcher slide image.";
inline constexpr std::string_view kNewsImagePickerTitle = "Select a launcher news image.";

// Where the dialog opens for the item's current image path: the trimmed path
// when it names a folder, else its parent when that names a folder (links
// followed); none for no path, a blank one, a bare file name or a web
// address.
std::optional<std::string> image_picker_start_folder(std::optional<std::string> current_path);

// Opens the dialog with the "Image files" filter of every accepted
// extension; the chosen path as trimmed UTF-8 text (bytes that are not
// become U+FFFD), none when cancelled, or IMAGE_PICKER_FAILED when no
// dialog could run. Holds no thread while the dialog is open.
asio::awaitable<Result<std::optional<std::string>>> pick_launcher_image(
    std::optional<std::string> current_path, std::string_view title);

}  // namespace pelmo::services
