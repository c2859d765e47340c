/*
 * Turns the path of a local image into an upload request held in memory. One constant table drives
 * the type check, the uploaded name's extension, the MIME type and the list of accepted
 * extensions. The extension is judged first, on the coroutine, and only an accepted file is read
 * and encoded on the blocking pool. Read failures are reduced to two fixed errors, too large and
 * not readable.
 */
#include "services/image_upload.h"

#include <array>
#include <exception>
#include <utility>

#include "api/content_requests.h"
#include "common/base/text.h"
#include "core/tasks.h"
#include "platform/base64.h"
#include "platform/file_status.h"
#include "platform/random_id.h"

namespace pelmo::services {

namespace {

// Extensions must be lower case here, since the lookup lowers only its key. The array size must
// match the number of rows: a missing row would become an empty entry, and a name ending in "."
// would then match it.
constexpr std::array<ImageType, 19> kImageTypes{{
    {"png", "png", "image/png"},    {"jpg", "jpg", "image/jpeg"},    {"jpeg", "jpg", "image/jpeg"},
    {"jpe", "jpg", "image/jpeg"},   {"jfif", "jpg", "image/jpeg"},   {"pjpeg", "jpg", "image/jpeg"},
    {"pjp", "jpg", "image/jpeg"},   {"webp", "webp", "image/webp"},  {"gif", "gif", "image/gif"},
    {"bmp", "bmp", "image/bmp"},    {"svg", "svg", "image/svg+xml"}, {"avif", "avif", "image/avif"},
    {"apng", "apng", "image/apng"}, {"tif", "tiff", "image/tiff"},   {"tiff", "tiff", "image/tiff"},
    {"ico", "ico", "image/x-icon"}, {"heic", "heic", "image/heic"},  {"heif", "heif", "image/heif"},
    {"jxl", "jxl", "image/jxl"},
}};

// " JFIF " becomes "jfif" and finds the row whose canonical form is "jpg". The pointer leads into
// the constant table, so it stays valid after the call.
const ImageType* find_image_type(std::string_view extension) {
  std::string key = ascii_lower(trim_unicode(extension));
  for (const ImageType& t : kImageTypes) {
    if (t.extension == key) return &t;
  }
  return nullptr;
}

AppError invalid_type() {
  return app_error("IMAGE_UPLOAD_INVALID_TYPE", "The selected file must be a supported image.");
}
AppError read_failed() {
  return app_error("IMAGE_UPLOAD_READ_FAILED",
                   "The launcher could not read the selected image file.");
}
AppError too_large() {
  return app_error("IMAGE_UPLOAD_TOO_LARGE",
                   "The selected image is too large. Please keep it under 8 MB.");
}

// On the blocking pool: the file's Base64 text, with room after it for the
// request body. The bytes are gone when it returns.
Result<std::string> read_and_encode(const std::string& path) {
  try {
    auto bytes = platform::read_regular_file_bounded(path, kImageUploadLimitBytes);
    if (!bytes) {
      return unexpected(bytes.error() == platform::BoundedReadFailure::kTooLarge ? too_large()
                                                                                 : read_failed());
    }
    std::string text;
    // Base64 makes four characters of three bytes, so a file at the limit of 8388608 bytes grows
    // to about 11.2 million. Reserving once avoids regrowing a text of that size, here and when
    // the body is put around it.
    text.reserve(platform::base64_encoded_length(bytes->size()) + api::kAssetUploadEnvelopeBytes);
    platform::append_base64(text, *bytes);
    return text;
  } catch (...) {
    // The read's own failure (out of memory, mostly) is not the page's
    // concern; it gets the fixed message.
    return unexpected(read_failed());
  }
}

}  // namespace

std::span<const ImageType> image_types() { return kImageTypes; }

std::optional<std::string_view> normalize_image_extension(std::string_view extension) {
  const ImageType* t = find_image_type(extension);
  return t ? std::optional(t->canonical) : std::nullopt;
}

std::optional<std::string_view> image_mime_type(std::string_view extension) {
  const ImageType* t = find_image_type(extension);
  return t ? std::optional(t->mime_type) : std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Only the last component counts: "/a.b/c" has the name "c" and so no extension, although a
  // folder on the way has a dot.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // "a.tar.png" gives "png" and ".png" gives none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

asio::awaitable<Result<LauncherAssetUploadRequest>> prepare_image_upload(std::string file_path) {
  std::string path(trim_unicode(file_path));
  std::optional<std::string_view> extension = path_extension(path);
  // Bytes that are not UTF-8 come back changed from the lossy conversion, so an extension holding
  // them is refused before the lookup. The view points into `path`, which must stay unchanged
  // while it is used.
  if (!extension || to_utf8_lossy(*extension) != *extension) co_return unexpected(invalid_type());
  std::optional<std::string_view> canonical = normalize_image_extension(*extension);
  std::optional<std::string_view> mime_type = image_mime_type(*extension);
  if (!canonical || !mime_type) co_return unexpected(invalid_type());

  LauncherAssetUploadRequest upload;
  upload.file_name =
      "launcher-upload-" + platform::new_uuid_v4_hex() + "." + std::string(*canonical);
  upload.mime_type = std::string(*mime_type);
  // Named, not a temporary of the co_await expression: g++ 12 destroys the
  // captures of such a temporary twice.
  auto read = [path]() -> Result<std::string> { return read_and_encode(path); };
  asio::awaitable<Result<std::string>> reading =
      TaskRuntime::instance().run_blocking(std::move(read));
  Result<std::string> text = co_await std::move(reading);
  PELMO_CO_TRY(text);
  // Moved, not copied: a copy need not keep the spare room reserved for the request body.
  upload.base64_data = std::move(*text);
  co_return upload;
}

}  // namespace pelmo::services
