// The image type table, the extension rule and the preparation of an upload
// (type, name, read, size, Base64).
#include "services/image_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <span>

#include "platform/base64.h"
#include "support/async.h"
#include "support/data_folders.h"

namespace pelmo::services {
namespace {

// Folds a result into one line that tests can compare whole. A failure gives its code, or "-" when
// it has none, then its message. A success gives the file name's extension and the MIME type, such
// as "jpg image/jpeg". The random part of the name is checked for its form and then dropped,
// because no test could predict it.
std::string outcome(const Result<LauncherAssetUploadRequest>& r) {
  if (!r) return r.error().code.value_or("-") + " " + r.error().message;
  std::smatch m;
  // Matched against the whole name, so a path, a prefix or upper-case hex digits would give "bad
  // name".
  static const std::regex kName("launcher-upload-[0-9a-f]{32}\\.([a-z]+)");
  if (!std::regex_match(r->file_name, m, kName)) return "bad name " + r->file_name;
  return m[1].str() + " " + r->mime_type;
}

TEST(ImageTypesTest, EveryExtensionMapsToItsCanonicalFormAndType) {
  struct Row {
    std::string extension;
    std::optional<std::string_view> canonical;
    std::optional<std::string_view> mime;
  };
  // " Jpeg\t" is trimmed, lower-cased to "jpeg" and then mapped to "jpg". Trimming covers Unicode
  // spaces as well, but a space inside, as in "p ng", makes the extension unknown.
  const Row rows[] = {
      {"png", "png", "image/png"},
      {"PNG", "png", "image/png"},
      {" Jpeg\t", "jpg", "image/jpeg"},
      {"jpe", "jpg", "image/jpeg"},
      {"JFIF", "jpg", "image/jpeg"},
      {"pjpeg", "jpg", "image/jpeg"},
      {"pjp", "jpg", "image/jpeg"},
      {"webp", "webp", "image/webp"},
      {"gif", "gif", "image/gif"},
      {"bmp", "bmp", "image/bmp"},
      {"svg", "svg", "image/svg+xml"},
      {"avif", "avif", "image/avif"},
      {"apng", "apng", "image/apng"},
      {"tif", "tiff", "image/tiff"},
      {"TIFF", "tiff", "image/tiff"},
      {"ico", "ico", "image/x-icon"},
      {"heic", "heic", "image/heic"},
      {"heif", "heif", "image/heif"},
      {"jxl", "jxl", "image/jxl"},
      {"\u3000png\u00a0", "png", "image/png"},
      {"", std::nullopt, std::nullopt},
      {"txt", std::nullopt, std::nullopt},
      {"p ng", std::nullopt, std::nullopt},
      {"pn", std::nullopt, std::nullopt},
      {"png.", std::nullopt, std::nullopt},
      // Only A-Z are lower-cased: a dotless capital I is another letter.
      {"G\u0130F", std::nullopt, std::nullopt},
  };
  // Both functions get the raw spelling, so neither may count on the caller having normalized it
  // first.
  for (const Row& row : rows) {
    EXPECT_EQ(normalize_image_extension(row.extension), row.canonical) << row.extension;
    EXPECT_EQ(image_mime_type(row.extension), row.mime) << row.extension;
  }
  // The table lists the aliases beside the canonical forms, and its order is part of what is
  // checked.
  std::vector<std::string_view> listed;
  for (const ImageType& t : image_types()) listed.push_back(t.extension);
  EXPECT_EQ(listed, (std::vector<std::string_view>{
                        "png", "jpg", "jpeg", "jpe", "jfif", "pjpeg", "pjp", "webp", "gif", "bmp",
                        "svg", "avif", "apng", "tif", "tiff", "ico", "heic", "heif", "jxl"}));
}

// The result is nullopt when there is no extension and an empty string when the name ends in its
// dot. A dot that opens the name does not count, so ".hidden" has none, while "..png" has a second
// dot and gives "png". Nothing is trimmed here: "a. png" gives " png".
TEST(ImageTypesTest, TheExtensionIsWhatFollowsTheLastDotOfTheLastComponent) {
  const std::pair<std::string, std::optional<std::string_view>> rows[] = {
      {"/a/b/photo.png", "png"},    {"photo.tar.gz", "gz"}, {"/a.png/photo", std::nullopt},
      {"/a/.hidden", std::nullopt}, {"/a/..png", "png"},    {"/a/photo.", ""},
      {"/a/photo", std::nullopt},   {"a. png", " png"},     {"/a/b.png/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : rows) EXPECT_EQ(path_extension(path), expected) << path;
}

class PrepareImageUploadTest : public ::testing::Test {
 protected:
  Result<LauncherAssetUploadRequest> prepare(const std::string& path) {
    return test::run_coroutine(prepare_image_upload(path));
  }
  test::TempDir dir_;
};

TEST_F(PrepareImageUploadTest, TheTypeIsJudgedBeforeTheFileIsTouched) {
  const std::string invalid =
      "IMAGE_UPLOAD_INVALID_TYPE The selected file must be a supported image.";
  const std::string unreadable =
      "IMAGE_UPLOAD_READ_FAILED The launcher could not read the selected image file.";
  // None of these files exists, so the error tells which check came first: an unsupported type is
  // refused without a read error, and a supported one gets as far as the failed read.
  const std::pair<std::string, std::string> rows[] = {
      {dir_.file("missing.txt"), invalid},
      {dir_.file("missing"), invalid},
      {dir_.file("missing.\xff"), invalid},
      {dir_.file("missing.png"), unreadable},
      {"  " + dir_.file("missing.JPG") + " \n", unreadable},
  };
  for (const auto& [path, expected] : rows) EXPECT_EQ(outcome(prepare(path)), expected) << path;
}

TEST_F(PrepareImageUploadTest, TheFileIsReadAndEncodedUnderItsCanonicalName) {
  // No image format at all, and not valid UTF-8: the type comes from the name alone, and the bytes
  // must come through unchanged.
  const std::string content = "not really a picture \x01\x02\xff";
  test::DataFolders::put(dir_.file("Photo.JFIF"), content);
  // The file's real name has no blanks around it, so this succeeds only if the path is trimmed
  // before opening.
  auto first = prepare(" " + dir_.file("Photo.JFIF") + "\t");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(outcome(first), "jpg image/jpeg");
  auto decoded = platform::base64_decode(first->base64_data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);
  // Each preparation draws a new name.
  auto second = prepare(dir_.file("Photo.JFIF"));
  ASSERT_TRUE(second);
  EXPECT_NE(first->file_name, second->file_name);
  EXPECT_EQ(first->base64_data, second->base64_data);
}

}  // namespace
}  // namespace pelmo::services
