// Preparing a local image for upload as a slide or news image: its type
// judged by the file name's extension alone, a generated file name, and the
// bytes read (at most 8 MiB) and encoded as Base64. Nothing is sent here.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/app_error.h"
#include "models/content_admin.h"

namespace pelmo::services {

inline constexpr std::size_t kImageUploadLimitBytes = 8388608;

struct ImageType {
  std::string_view extension;  // as written in a file name, lower case
  std::string_view canonical;  // as written in the uploaded file name
  std::string_view mime_type;
};

// Every accepted extension, aliases included, in the order the image
// picker's filter lists them.
std::span<const ImageType> image_types();

// The canonical extension or the MIME type of an extension, after trimming
// Unicode white space at both ends and lower-casing A to Z; none for any
// extension outside image_types().
std::optional<std::string_view> normalize_image_extension(std::string_view extension);
std::optional<std::string_view> image_mime_type(std::string_view extension);

// The part of the path's last component after its last "."; none when the
// component has no ".", or its only "." is its first character. A component
// that ends in "." has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// Trims `file_path`, judges its type (IMAGE_UPLOAD_INVALID_TYPE, the file
// untouched), names the upload "launcher-upload-<32 hex digits of a new v4
// UUID>.<canonical extension>", then reads and encodes the file on the
// runtime's blocking pool (IMAGE_UPLOAD_READ_FAILED, IMAGE_UPLOAD_TOO_LARGE
// over kImageUploadLimitBytes). The Base64 text keeps room for the request
// body around it (api::attach_json_asset_upload).
asio::awaitable<Result<LauncherAssetUploadRequest>> prepare_image_upload(std::string file_path);

}  // namespace pelmo::services
