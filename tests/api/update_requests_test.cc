// The conditional fetch of the update manifest against the development
// service, over real HTTP on loopback.
#include "api/update_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json/record.h"
#include "dev_service.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace pelmo::api {
namespace {

using test::run_coroutine;

class ManifestFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    ASSERT_TRUE(dev::DevSecurityService::generate_release_folder(folder_.file("client"), 3));
    ASSERT_TRUE(service_.publish_release_from_folder(folder_.file("client")));
    auto client = build_security_api_client(service_.base_url());
    ASSERT_TRUE(client) << client.error();
    client_ = std::make_unique<SecurityApiClient>(std::move(*client));
  }

  std::shared_ptr<const UpdateManifestOutput> fetch() {
    auto manifest = run_coroutine(fetch_update_manifest(*client_, kept_));
    EXPECT_TRUE(manifest) << manifest.error().message;
    return manifest ? manifest->manifest : nullptr;
  }

  // The If-None-Match of each manifest request so far, in order.
  std::vector<std::string> asked_tags() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests_to("GET", "/updates/manifest"))
      out.push_back(r.header("If-None-Match"));
    return out;
  }

  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  test::TempDir folder_;
  dev::DevSecurityService service_;
  std::unique_ptr<SecurityApiClient> client_;
  KeptManifest kept_;
};

// The manifest grows with the release: past the 16 MiB that other replies
// may take, both fetches read it whole, at the first request.
TEST_F(ManifestFetchTest, AManifestPastSixteenMebibytesIsReadWhole) {
  auto published = run_coroutine(fetch_update_manifest(*client_));
  ASSERT_TRUE(published) << published.error().message;
  std::string body = json::to_json(*published);
  body.resize(std::size_t{20} << 20, ' ');
  service_.script_always("GET", "/updates/manifest", dev::reply(200, body));
  service_.clear_requests();
  auto untagged = run_coroutine(fetch_update_manifest(*client_));
  ASSERT_TRUE(untagged) << untagged.error().message;
  EXPECT_EQ(untagged->files.size(), 3u);
  auto tagged = fetch();
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->files.size(), 3u);
  EXPECT_EQ(asked_tags().size(), 2u);
}

TEST_F(ManifestFetchTest, AnUnchangedReleaseIsNotSentAgainAndTheKeptManifestServes) {
  auto first = fetch();
  auto second = fetch();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second, first);  // the decode kept, not a new one
  EXPECT_EQ(first->files.size(), 3u);
  auto tags = asked_tags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], "");
  EXPECT_EQ(tags[1], service_.update_manifest_tag());
}

TEST_F(ManifestFetchTest, ANewReleaseIsFetchedInFullAndReplacesTheKeptOne) {
  const std::string first_tag = service_.update_manifest_tag().value();
  auto first = fetch();
  ASSERT_TRUE(service_.publish_release_from_folder(folder_.file("client")));
  const std::string second_tag = service_.update_manifest_tag().value();
  ASSERT_NE(second_tag, first_tag);
  auto second = fetch();
  auto third = fetch();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->release_version, "1.0.1");
  EXPECT_EQ(second->release_version, "1.0.2");
  EXPECT_NE(second, first);
  EXPECT_EQ(third, second);
  EXPECT_EQ(asked_tags(), (std::vector<std::string>{"", first_tag, second_tag}));
}

TEST_F(ManifestFetchTest, AServiceWithoutTagsIsAskedInFullEachTime) {
  service_.send_update_manifest_tags(false);
  auto first = fetch();
  auto second = fetch();
  ASSERT_TRUE(first && second);
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(asked_tags(), (std::vector<std::string>{"", ""}));
}

TEST_F(ManifestFetchTest, OnlyA304ForTheTagAskedAboutStandsForTheKeptManifest) {
  const std::string tag = service_.update_manifest_tag().value();
  auto first = fetch();
  ASSERT_TRUE(first);
  // A 304 naming another tag is no answer about the kept manifest: an
  // empty reply of a failed status, tried twice.
  auto stray = dev::reply(304, "", {{"ETag", "\"other\""}});
  service_.script("GET", "/updates/manifest", {stray, stray});
  auto other = run_coroutine(fetch_update_manifest(*client_, kept_));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "SECURITY_API_EMPTY_RESPONSE");
  // A 200 without a tag replaces the kept manifest with nothing: the next
  // request names no tag.
  service_.script("GET", "/updates/manifest", {dev::reply(200, json::to_json(*first))});
  auto untagged = fetch();
  ASSERT_TRUE(untagged);
  EXPECT_NE(untagged, first);
  EXPECT_FALSE(kept_.get());
  auto after = fetch();
  ASSERT_TRUE(after);
  EXPECT_EQ(asked_tags(), (std::vector<std::string>{"", tag, tag, tag, ""}));
}

TEST_F(ManifestFetchTest, ASeededManifestServesA304ForItsTagOnly) {
  const std::string tag = service_.update_manifest_tag().value();
  auto stored = std::make_shared<const UpdateManifestOutput>(*fetch());
  ASSERT_TRUE(stored);
  kept_.keep(std::nullopt, nullptr);  // as after a restart: nothing kept

  // Seeded with the tag of the current release: no transfer, the seeded
  // record itself, and the tag it stands for.
  kept_.seed(tag, stored);
  auto seeded = run_coroutine(fetch_update_manifest(*client_, kept_));
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->manifest, stored);
  EXPECT_EQ(seeded->tag, tag);

  // A seed never replaces what a fetch keeps.
  kept_.seed("\"release-0\"", std::make_shared<const UpdateManifestOutput>());
  EXPECT_EQ(kept_.get()->manifest, stored);

  // Seeded with a tag the service no longer has: fetched in full.
  ASSERT_TRUE(service_.publish_release_from_folder(folder_.file("client")));
  kept_.keep(std::nullopt, nullptr);
  kept_.seed(tag, stored);
  auto full = run_coroutine(fetch_update_manifest(*client_, kept_));
  ASSERT_TRUE(full);
  EXPECT_NE(full->manifest, stored);
  EXPECT_EQ(full->manifest->release_version, "1.0.2");
  EXPECT_EQ(full->tag, service_.update_manifest_tag());
  EXPECT_EQ(kept_.get()->manifest, full->manifest);
  EXPECT_EQ(asked_tags(), (std::vector<std::string>{"", tag, tag}));
}

}  // namespace
}  // namespace pelmo::api
