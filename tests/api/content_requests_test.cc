// The image upload body, built in the Base64 text's own buffer, is the
// record's own JSON form.
#include "api/content_requests.h"

#include <gtest/gtest.h>

#include "common/json/record.h"

namespace pelmo::api {
namespace {

TEST(AssetUploadBodyTest, TheBodyIsTheRecordWrittenCompactInItsOrder) {
  const LauncherAssetUploadRequest uploads[] = {
      {"launcher-upload-0123456789abcdef0123456789abcdef.png", "image/png", "iVBORw0KGgo+/A=="},
      {"a.svg", "image/svg+xml", ""},
      // Not Base64: written through the JSON writer, escapes and all.
      {"we\"ird\n.gif", "image/gif", "a\"b\\c\x01"},
  };
  for (const LauncherAssetUploadRequest& upload : uploads) {
    HttpHeaders headers;
    std::string body = attach_json_asset_upload(headers, upload);
    EXPECT_EQ(body, json::to_json(upload));
    EXPECT_EQ(headers, (HttpHeaders{{"Content-Type", "application/json"}}));
  }
  HttpHeaders named{{"content-type", "application/json; charset=utf-8"}};
  (void)attach_json_asset_upload(named, uploads[0]);
  EXPECT_EQ(named.size(), 1u);
  EXPECT_EQ(json::to_json(uploads[0]).rfind(R"({"fileName":"launcher-upload-)", 0), 0u);
}

}  // namespace
}  // namespace pelmo::api
