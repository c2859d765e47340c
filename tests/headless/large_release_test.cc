// Replies far larger than the service's records through the headless
// launcher: a release of 100,000 files (a manifest of about 20 MB) is read
// whole and planned, while a reply of that size to an ordinary read is
// answered once as one that is not its record.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "dev_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using nlohmann::json;
using test::Headless;

constexpr std::size_t kReleaseFiles = 100000;
constexpr std::size_t kSixteenMebibytes = std::size_t{16} << 20;

std::string file_path(std::size_t i) {
  return "data/pack" + std::to_string(i / 1000) + "/part" + std::to_string(i / 100 % 10) + "/file" +
         std::to_string(i) + ".dat";
}

std::string digest_of(std::size_t i) {
  char tail[17];
  std::snprintf(tail, sizeof tail, "%016zx", i);
  return std::string(48, 'a') + tail;
}

class HeadlessLargeRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    std::filesystem::create_directories(game_);
  }
  Headless launcher() const {
    return Headless({"LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url(),
                     "LOCALAPPDATA=" + dir_.file("local"),
                     "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  }

  dev::DevSecurityService service_;
  test::TempDir dir_;
  std::string game_ = dir_.file("game");
};

TEST_F(HeadlessLargeRelease, AHundredThousandFilesAreReadWholeAndPlanned) {
  // The built-in release with 100,000 files that no folder holds yet.
  httplib::Client client("127.0.0.1", service_.port());
  auto published = client.Get("/updates/manifest");
  ASSERT_TRUE(published && published->status == 200);
  json manifest = json::parse(published->body);
  json files = json::array();
  for (std::size_t i = 0; i < kReleaseFiles; ++i) {
    std::string digest = digest_of(i);
    files.push_back({{"path", file_path(i)},
                     {"size", 4096 + i},
                     {"blake3", digest},
                     {"blobPath", "blobs/" + digest},
                     {"policy", "required"}});
  }
  manifest["files"] = std::move(files);
  std::string body = manifest.dump();
  ASSERT_GT(body.size(), kSixteenMebibytes);
  service_.script_always("GET", "/updates/manifest",
                         dev::reply(200, body, {{"Content-Type", "application/json"}}));
  service_.clear_requests();

  Headless h = launcher();
  json got = h.call("get_update_manifest", json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(got.contains("ok")) << got.dump().substr(0, 1000);
  ASSERT_EQ(got["ok"]["files"].size(), kReleaseFiles);
  EXPECT_EQ(got["ok"]["files"][kReleaseFiles - 1]["path"], file_path(kReleaseFiles - 1));
  EXPECT_EQ(got["ok"]["files"][kReleaseFiles - 1]["blake3"], digest_of(kReleaseFiles - 1));

  json prepared = h.call("prepare_client_update", {{"payload", {{"gameWorkingDirectory", game_}}}},
                         std::chrono::seconds(300));
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump().substr(0, 1000);
  const json& plan = prepared["ok"];
  EXPECT_EQ(plan["summary"]["expectedFiles"], kReleaseFiles);
  EXPECT_EQ(plan["summary"]["missingFiles"], kReleaseFiles);
  ASSERT_EQ(plan["repairActions"].size(), kReleaseFiles);
  std::size_t missing = 0;
  for (const json& action : plan["repairActions"]) missing += action["reason"] == "missing";
  EXPECT_EQ(missing, kReleaseFiles);
  EXPECT_EQ(plan["hasPendingRepairs"], true);
  // Each of the two commands asked for the manifest once.
  EXPECT_EQ(service_.requests_to("GET", "/updates/manifest").size(), 2u);
}

// An ordinary read whose reply runs past its 16 MiB: not the record, and
// not worth a second request.
TEST_F(HeadlessLargeRelease, ALargeReplyToAnOrdinaryReadIsAnsweredOnceAsNotDecodable) {
  std::string body =
      R"({"isOnline":true,"padding":")" + std::string(std::size_t{20} << 20, 'x') + "\"}";
  service_.script_always("GET", "/public-status",
                         dev::reply(200, body, {{"Content-Type", "application/json"}}));
  Headless h = launcher();
  json answer = h.call("get_public_server_status", json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 1000);
  EXPECT_EQ(answer["error"]["code"], "SECURITY_API_RESPONSE_DECODE_FAILED") << answer.dump();
  EXPECT_EQ(service_.requests_to("GET", "/public-status").size(), 1u);
}

}  // namespace
}  // namespace pelmo
