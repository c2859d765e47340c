// The launcher's readers fed with what the real hasher writes: its scan
// result, its progress file and its hash cache.
#include <gtest/gtest.h>

#include <fstream>

#include "common/base/hashing.h"
#include "common/json/record.h"
#include "models/hash_cache.h"
#include "models/hasher_documents.h"
#include "models/update_manifest.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

// Runs the hasher program on a small client folder and reads its three output files with the
// launcher's own record types, so a change of format on either side shows up here. The test writes
// the client files and a manifest, waits for the hasher to finish, then parses the scan result,
// the progress file and the cache in turn.
void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Returns the exit code, or -1 when the process cannot be started or waited for, so a check for 0
// covers those failures too.
int run_quillet(const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.argv = {PELMO_QUILLET_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto quillet = platform::spawn_process(options);
  if (!quillet) return -1;
  auto status = quillet->wait();
  return status ? status->code : -1;
}

TEST(QuilletDocuments, TheLauncherReadsWhatTheHasherWrites) {
  test::TempDir dir;
  std::string client = dir.file("client");
  std::filesystem::create_directories(client + "/data");
  write_file(client + "/data/healthy.bin", "healthy contents");
  write_file(client + "/data/modified.bin", "not what the manifest says");

  UpdateManifestOutput manifest;
  manifest.schema_version = "pelmo-ruvo-update-manifest.v1";
  manifest.channel = "live";
  manifest.release_version = "1.0.0";
  manifest.published_at = *parse_rfc3339("2025-01-01T00:00:00Z");
  manifest.hash_algorithm = "blake3";
  manifest.download_base_url = "http://127.0.0.1:1/blobs";
  manifest.release_notes = {"notes"};
  manifest.signature = {"ed25519", "key", "sig"};
  // Size and hash come from the data given here, not from the disk. For modified.bin the manifest
  // therefore says 27 bytes while the file has 26; missing.bin is never written at all.
  auto entry = [](std::string path, std::string data, ClientFilePolicy policy) {
    return UpdateManifestFileOutput{path, data.size(), blake3_hex(data), "blobs/" + path, policy};
  };
  manifest.files = {
      entry("data/healthy.bin", "healthy contents", ClientFilePolicy::kRequired),
      entry("data/modified.bin", "the expected contents!!!!!!", ClientFilePolicy::kCritical),
      entry("data/missing.bin", "gone", ClientFilePolicy::kOptional)};
  write_file(dir.file("update-manifest.json"), json::to_json_indented(manifest));

  // The manifest must be on disk before this call, and the reads below need the files it leaves
  // behind.
  ASSERT_EQ(run_quillet({"--client-dir", client, "--manifest", dir.file("update-manifest.json"),
                         "--cache", dir.file("hash-cache.json"), "--output",
                         dir.file("result.json"), "--progress", dir.file("progress.json")}),
            0);

  auto result = json::from_text<QuilletOutput>(test::read_file(dir.file("result.json")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->summary.expected_files, 3u);
  EXPECT_EQ(result->summary.healthy_files, 1u);
  EXPECT_EQ(result->summary.missing_files, 1u);
  EXPECT_EQ(result->summary.modified_files, 1u);
  EXPECT_EQ(result->files.size(), 3u);
  // One action each for the missing and the modified file; the healthy one needs none.
  ASSERT_EQ(result->repair_actions.size(), 2u);

  auto progress =
      json::from_text<HasherProgressSnapshot>(test::read_file(dir.file("progress.json")));
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_TRUE(progress->finished);
  EXPECT_EQ(progress->files_total, 3u);

  auto cache =
      json::from_text<PersistedHashCacheDocument>(test::read_file(dir.file("hash-cache.json")));
  ASSERT_TRUE(cache) << cache.error();
  // Without this check an empty cache would pass, as the loop would have nothing to test. A
  // 32-byte hash takes 64 hex digits.
  EXPECT_FALSE(cache->entries.empty());
  for (const auto& [path, e] : cache->entries) EXPECT_EQ(e.blake3.size(), 64u) << path;
}

}  // namespace
}  // namespace pelmo
