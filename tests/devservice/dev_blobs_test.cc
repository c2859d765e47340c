// The development service's blobs: ranges answered from the file, and the
// scripted ways of a misbehaving content server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "dev_service.h"
#include "support/temp_dir.h"

namespace pelmo::dev {
namespace {

using test::TempDir;

// Fetches a 100-byte file from a running development service over loopback HTTP and checks status,
// Content-Range and body. The fixture starts the service, writes the file and points the service
// at its folder; each get then makes one blocking request with a client of its own. Queued scripts
// alter the replies in order, one per request, so the sequence of get calls is part of the test.
struct BlobReply {
  int status;
  std::string content_range;
  std::string body;
};

class DevBlobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before any request reads it.
    std::ofstream(folder.file("b.bin"), std::ios::binary) << bytes;
    service.set_blob_folder(folder.path());
  }

  BlobReply get(const std::string& path, const std::string& range = "") {
    httplib::Client client("127.0.0.1", service.port());
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    auto res = client.Get(path.c_str(), headers);
    // Status 0 is no HTTP status, so a request without a reply cannot pass a status check.
    if (!res) return {0, "", ""};
    return {res->status, res->get_header_value("Content-Range"), res->body};
  }

  // Declared before the service, so it is destroyed after it.
  TempDir folder;
  DevSecurityService service;
  std::string bytes;
};

TEST_F(DevBlobs, RangesAndScripts) {
  EXPECT_EQ(get("/blobs/b.bin").body, bytes);
  BlobReply ranged = get("/blobs/b.bin", "bytes=10-");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.content_range, "bytes 10-99/100");
  EXPECT_EQ(ranged.body, bytes.substr(10));
  EXPECT_EQ(get("/blobs/b.bin", "bytes=100-").status, 416);

  BlobScript ignore;
  ignore.ignore_range = true;
  BlobScript partial;
  partial.partial_without_range = true;
  BlobScript unavailable;
  unavailable.status = 503;
  BlobScript longer;
  longer.wrong_bytes = true;
  longer.extra_bytes = 5;
  // Five entries for the next five requests; 503 is listed twice because an entry answers one
  // request, and the sixth request gets the plain file again.
  service.script_blob("b.bin", {ignore, partial, unavailable, unavailable, longer});
  BlobReply whole = get("/blobs/b.bin", "bytes=10-");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  BlobReply all = get("/blobs/b.bin");
  EXPECT_EQ(all.status, 206);
  EXPECT_EQ(all.content_range, "bytes 0-99/100");
  EXPECT_EQ(get("/blobs/b.bin").status, 503);
  EXPECT_EQ(get("/blobs/b.bin").status, 503);
  BlobReply wrong = get("/blobs/b.bin");
  ASSERT_EQ(wrong.body.size(), 105u);
  EXPECT_EQ(wrong.body[0], static_cast<char>(~bytes[0]));
  EXPECT_EQ(wrong.body.substr(100), std::string(5, '\0'));
  EXPECT_EQ(get("/blobs/b.bin").body, bytes);

  EXPECT_EQ(get("/blobs/../dev_service.h").status, 404);
  EXPECT_EQ(get("/blobs/missing").status, 404);

  BlobCounters counters = service.blob_counters();
  EXPECT_EQ(counters.in_flight, 0u);
  EXPECT_EQ(counters.peak_in_flight, 1u);
  ASSERT_GE(counters.requests.size(), 3u);
  EXPECT_EQ(counters.requests[1].range, "bytes=10-");
  EXPECT_EQ(counters.requests[1].blob_path, "b.bin");
  // The sum is 595: the 416, the two 503s and the 404s add nothing, while the lengthened reply
  // counts its 5 extra bytes.
  EXPECT_EQ(counters.bytes_sent, 100u + 90 + 100 + 100 + 105 + 100);
}

}  // namespace
}  // namespace pelmo::dev
