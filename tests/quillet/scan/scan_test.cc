// Whole runs inside the test process, where the file-open seam can count and
// refuse every opening of a client file.
#include "quillet/scan/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/base/text.h"
#include "quillet/filesystem/client_file.h"
#include "quillet/filesystem/inventory.h"
#include "quillet/run.h"
#include "quillet/workers/processors.h"
#include "support/folder_chain.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillet_test::ManifestFile;
using quillet_test::read_file;
using quillet_test::TempDir;
using quillet_test::write_file;

std::atomic<int> g_opens{0};
std::atomic<bool> g_refuse{false};

int counting_hook(std::string_view) {
  g_opens.fetch_add(1);
  return g_refuse.load() ? EACCES : 0;
}

class Scan : public testing::Test {
 protected:
  void SetUp() override {
    g_opens = 0;
    g_refuse = false;
    set_client_file_open_hook(counting_hook);
  }
  void TearDown() override { set_client_file_open_hook(nullptr); }

  void add(const std::string& rel, const std::string& content, bool listed = true) {
    write_file(client_ / rel, content);
    if (listed) files_.push_back({rel, content.size(), quillet_test::blake3_hex(content)});
  }
  void write_manifest(const std::string& release = "1.0.0") {
    write_file(manifest_, quillet_test::manifest_json(files_, {}, {}, release));
  }
  Expected<Unit, std::string> run() {
    HasherOptions o{client_.string(), manifest_.string(), cache_.string(), output_.string(),
                    (dir_ / "ws/progress.json").string()};
    return run_hasher(o);
  }
  Json result() const { return Json::parse(read_file(output_)); }

  TempDir dir_;
  fs::path client_ = dir_ / "client";
  fs::path manifest_ = dir_ / "ws/update-manifest.json";
  fs::path cache_ = dir_ / "ws/hash-cache.json";
  fs::path output_ = dir_ / "ws/scan-result.json";
  std::vector<ManifestFile> files_;
};

TEST_F(Scan, UnchangedFolderOpensNoClientFile) {
  for (int i = 0; i < 20; ++i)
    add("data/f" + std::to_string(i) + ".bin", quillet_test::pattern_bytes(5000 + i, i));
  quillet_test::write_pattern_file(client_ / "big.pak", 9 << 20, 5);
  files_.push_back({"big.pak", 9 << 20, quillet_test::b3sum(client_ / "big.pak")});
  write_manifest();
  ASSERT_TRUE(run());
  EXPECT_EQ(g_opens.load(), 21);
  EXPECT_EQ(Json::parse(read_file(cache_))["inventoryFingerprint"].get<std::string>().size(), 64u);

  // Every client file is unreadable now: the fast path does not need them.
  g_refuse = true;
  g_opens = 0;
  auto fast = run();
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(g_opens.load(), 0);
  Json doc = result();
  EXPECT_EQ(doc["summary"]["healthyFiles"], 21);
  EXPECT_EQ(doc["summary"]["diagnostics"]["cacheHitFiles"], 21);
  EXPECT_EQ(doc["files"][20]["actualSize"], 9 << 20);
  EXPECT_EQ(doc["files"][20]["usedCachedHash"], true);

  // A file that no manifest lists breaks the fingerprint, yet the cached
  // digests still answer for every listed file.
  add("screens/shot1.png", "png", false);
  auto grown = run();
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ(g_opens.load(), 0);
  EXPECT_EQ(result()["summary"]["diagnostics"]["cacheHitFiles"], 21);
  EXPECT_EQ(result()["files"][0]["verificationCause"], "cache_hit");

  // The seam does refuse: a touched file must be read, and cannot be.
  quillet_test::set_mtime(client_ / "data/f3.bin", 1600000000);
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to open '" + fs::canonical(client_).string() +
                                 "/data/f3.bin': Permission denied");
}

TEST_F(Scan, NewReleaseCannotReuseTheOldFingerprint) {
  add("a.bin", "a");
  write_manifest("1.0.0");
  ASSERT_TRUE(run());
  write_manifest("1.0.1");
  g_opens = 0;
  ASSERT_TRUE(run());
  // Verified again (from cached digests), not taken on the old release's word.
  EXPECT_EQ(result()["summary"]["diagnostics"]["cacheHitFiles"], 1);
  EXPECT_EQ(Json::parse(read_file(cache_))["manifestSignature"],
            "live:1.0.1:1714557600:c2lnbmF0dXJl");
  EXPECT_EQ(Json::parse(read_file(cache_))["inventoryFingerprint"].get<std::string>().size(), 64u);
}

TEST_F(Scan, ParallelClassificationGivesTheSameDocument) {
  for (int i = 0; i < 1000; ++i)
    add("d" + std::to_string(i % 10) + "/f" + std::to_string(i), std::to_string(i));
  files_[5].blake3 = std::string(64, '0');
  auto body = [&](std::size_t count) {
    std::vector<ManifestFile> all = files_;
    files_.resize(count);
    write_manifest();
    files_ = all;
    fs::remove(cache_);
    EXPECT_TRUE(run());
    Json doc = result();
    doc.erase("scannedAt");
    return doc;
  };
  Json sequential = body(999);
  Json parallel = body(1000);
  ASSERT_EQ(parallel["files"].size(), 1000u);
  parallel["files"].erase(999);
  parallel["summary"]["expectedFiles"] = 999;
  parallel["summary"]["healthyFiles"] = parallel["summary"]["healthyFiles"].get<int>() - 1;
  parallel["summary"]["diagnostics"]["cacheMissFiles"] = 999;
  EXPECT_EQ(parallel, sequential);
}

TEST_F(Scan, RepeatedPathsAndEmptyFiles) {
  add("a.bin", "a");
  add("empty.bin", "");
  // A path listed twice (here with another digest) names one file twice:
  // the run refuses the manifest before it touches a file.
  files_.push_back({"a.bin", 1, std::string(64, 'e')});
  write_manifest();
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Manifest names one client file twice: 'a.bin' and 'a.bin'.");
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_FALSE(fs::exists(dir_ / "ws/progress.json"));
  EXPECT_EQ(g_opens.load(), 0);

  files_.pop_back();
  write_manifest();
  ASSERT_TRUE(run());
  Json doc = result();
  EXPECT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["repairActions"].size(), 0u);
  EXPECT_EQ(Json::parse(read_file(cache_))["entries"].size(), 2u);
  auto progress = Json::parse(read_file(dir_ / "ws/progress.json"));
  EXPECT_EQ(progress["files_processed"], 2);
  EXPECT_EQ(progress["files_hashed"], 1);  // the empty file is hashed but not counted
  EXPECT_EQ(progress["bytes_hashed"], 1);
}

TEST_F(Scan, FirstFailureInManifestOrderWins) {
  for (int i = 0; i < 30; ++i) add("f" + std::to_string(i), std::to_string(i));
  write_manifest();
  // Two files fail when they are opened, as if removed after the listing.
  set_client_file_open_hook(
      [](std::string_view rel) { return rel == "f7" || rel == "f20" ? ENOENT : 0; });
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open '" + fs::canonical(client_).string() +
                           "/f7': No such file or directory");
  // What was hashed before the failure is kept in the cache.
  auto cache = pelmo::json::from_text<ClientHashCacheDocument>(read_file(cache_));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->entries.size(), 28u);
  EXPECT_EQ(cache->inventory_fingerprint, std::nullopt);
  EXPECT_EQ(Json::parse(read_file(dir_ / "ws/progress.json"))["finished"], true);
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(Scan, AllExcludedIsFullyHealthy) {
  add("log.txt", "x");
  add("tools/quillet.exe", "x");
  write_manifest();
  ASSERT_TRUE(run());
  Json doc = result();
  EXPECT_TRUE(doc["files"].empty());
  EXPECT_EQ(doc["summary"]["expectedFiles"], 0);
  EXPECT_EQ(Json::parse(read_file(cache_))["inventoryFingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(g_opens.load(), 0);
}

// A chain of folders whose path runs to 1.5 MB beside the client: each of its
// entries costs the walk its own name, not the path above it. A walk that
// rebuilds each entry's path and key from the root takes about a minute for
// this chain; one that carries them from folder to folder takes a small
// fraction of a second, even under the sanitizers on a loaded machine.
TEST(ScanOfDeepFolders, AChainBesideTheClientCostsItsLengthNotItsSquare) {
  TempDir dir{TempDir::InMemory{}};
  const fs::path client = dir / "client";
  write_file(client / "data/a.bin", "abc");
  write_file(client / "b.bin", "b");
  write_file(dir / "m.json",
             quillet_test::manifest_json({{"data/a.bin", 3, quillet_test::blake3_hex("abc")},
                                          {"b.bin", 1, quillet_test::blake3_hex("b")}}));
  std::string name;
  for (int i = 0; i < 125; ++i) name += "Dd";
  pelmo::test::FolderChain chain((client / "Screens").string(), 6000, name, "End.bin");
  ASSERT_TRUE(chain.made());
  HasherOptions options{client.string(), (dir / "m.json").string(), (dir / "cache.json").string(),
                        (dir / "result.json").string(), std::nullopt};
  auto started = std::chrono::steady_clock::now();
  auto scanned = run_hasher(options);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_LT(took.count(), 15.0);
  Json doc = Json::parse(read_file(dir / "result.json"));
  EXPECT_EQ(doc["summary"]["healthyFiles"], 2);
  EXPECT_EQ(doc["summary"]["diagnostics"]["cacheMissFiles"], 2);
  EXPECT_TRUE(Json::parse(read_file(dir / "cache.json"))["inventoryFingerprint"].is_string());

  // The file at the chain's end is listed under its whole key and path.
  std::string disk_path = "Screens";
  for (int level = 0; level < 6000; ++level) disk_path += "/" + name;
  disk_path += "/End.bin";
  auto root = open_client_root(client.string());
  ASSERT_TRUE(root);
  auto inventory = take_client_inventory(root->get(), client.string());
  ASSERT_TRUE(inventory) << inventory.error();
  ASSERT_EQ(inventory->files.size(), 3u);
  auto end = inventory->files.find(ascii_lower(disk_path));
  ASSERT_NE(end, inventory->files.end());
  EXPECT_TRUE(end->second.disk_path == disk_path);
}

TEST(PoolSizes, FollowTheProcessorCount) {
  EXPECT_EQ(small_pool_threads(1u), 1u);
  EXPECT_EQ(small_pool_threads(std::nullopt), 2u);
  EXPECT_EQ(small_pool_threads(2u), 2u);
  EXPECT_EQ(small_pool_threads(8u), 6u);
  EXPECT_EQ(small_pool_threads(64u), 16u);
  EXPECT_EQ(large_pool_threads(1, 64u), 1u);
  EXPECT_EQ(large_pool_threads(2, 2u), 1u);
  EXPECT_EQ(large_pool_threads(2, std::nullopt), 1u);
  EXPECT_EQ(large_pool_threads(5, 3u), 2u);
}

}  // namespace
}  // namespace pelmo::quillet
