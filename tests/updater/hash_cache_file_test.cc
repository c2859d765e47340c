// The launcher's reading and rewriting of hash-cache.json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/client_fixture.h"
#include "updater/hash_cache.h"

namespace pelmo::updater {
namespace {

using test::ClientFixture;
using test::read_file;

TEST(LauncherHashCache, LoadRekeysAndJudgesTheSchema) {
  ClientFixture c;
  EXPECT_FALSE(*load_persisted_hash_cache(c.folders().workspace()));  // no file
  std::ofstream(c.cache_path())
      << R"({"schemaVersion":" pelmo-ruvo-client-hash-cache.v2 ","clientRoot":"/x",
    "manifestSignature":null,"generatedAt":null,"inventoryFingerprint":"ff",
    "entries":{"Data\\A.BIN/":{"size":1,"modifiedUnixSeconds":null,"blake3":"a"}}})";
  auto loaded = load_persisted_hash_cache(c.folders().workspace());
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_EQ((*loaded)->entries.size(), 1u);
  EXPECT_EQ((*loaded)->entries.begin()->first, "data/a.bin");

  std::ofstream(c.cache_path()) << R"({"schemaVersion":"other","clientRoot":"/x"})";
  EXPECT_FALSE(*load_persisted_hash_cache(c.folders().workspace()));
  std::ofstream(c.cache_path(), std::ios::trunc) << R"({"schemaVersion":"x"})";
  auto broken = load_persisted_hash_cache(c.folders().workspace());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "QUILLET_FAILED");
  EXPECT_TRUE(broken.error().message.starts_with(
      "The launcher could not decode its hash cache at '" + c.cache_path() + "': "))
      << broken.error().message;
}

// Keys that share a compare form keep the entry of the key last in byte
// order, whether the keys were already in that form or not.
TEST(LauncherHashCache, RekeyingKeepsTheLastKeyOfEachForm) {
  struct Case {
    std::vector<std::pair<std::string, int>> keys;  // raw key, size
    std::map<std::string, std::uint64_t> expected;
  };
  const Case cases[] = {
      {{{"data/a.bin", 1}, {"Data/A.bin", 2}}, {{"data/a.bin", 1}}},
      {{{"data/a.bin", 1}, {"data\\a.bin", 2}}, {{"data/a.bin", 2}}},
      {{{"Data/A.bin", 1}, {"DATA/A.BIN", 2}, {"data/a.bin/", 3}, {"b.bin", 4}},
       {{"b.bin", 4}, {"data/a.bin", 3}}},
      {{{" a.bin", 1}, {"a.bin", 2}, {"Z.bin", 3}}, {{"a.bin", 2}, {"z.bin", 3}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, PersistedHashCacheEntry> raw;
    for (const auto& [key, size] : c.keys)
      raw[key] = PersistedHashCacheEntry{static_cast<std::uint64_t>(size), 1, "h"};
    std::map<std::string, std::uint64_t> got;
    for (const auto& [key, entry] : rekey_hash_cache_entries(raw)) got[key] = entry.size;
    EXPECT_EQ(got, c.expected) << c.keys.front().first;
  }
}

// The shared load reads a file again whenever it changed, however it was
// written: a rename over it (the launcher's and the hasher's writes), an
// in-place rewrite of the same size, a removal.
TEST(LauncherHashCache, SharedLoadIsReadAgainAfterEveryKindOfWrite) {
  ClientFixture c;
  auto entry_of = [&](const char* digest) {
    return PersistedHashCacheDocument{
        std::string(kHashCacheSchema), "/c", "k", std::nullopt, {{"a", {3, std::nullopt, digest}}}};
  };
  auto digest = [&]() -> std::string {
    auto loaded = load_persisted_hash_cache_shared(c.folders().workspace());
    if (!loaded) return "error";
    if (!*loaded) return "none";
    return (*loaded)->entries.at("a").blake3;
  };
  EXPECT_EQ(digest(), "none");
  ASSERT_TRUE(save_persisted_hash_cache(c.folders().workspace(), entry_of("d1")));
  auto first = load_persisted_hash_cache_shared(c.folders().workspace());
  ASSERT_TRUE(first && *first);
  auto again = load_persisted_hash_cache_shared(c.folders().workspace());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(first->get(), again->get()) << "an unchanged file is not read again";

  ASSERT_TRUE(save_persisted_hash_cache(c.folders().workspace(), entry_of("d2")));
  EXPECT_EQ(digest(), "d2");

  // Same length, same inode, rewritten in place.
  std::string text = read_file(c.cache_path());
  text.replace(text.find("d2"), 2, "d3");
  std::ofstream(c.cache_path(), std::ios::trunc) << text;
  EXPECT_EQ(digest(), "d3");

  std::filesystem::remove(c.cache_path());
  EXPECT_EQ(digest(), "none");
}

TEST(LauncherHashCache, SaveWritesFiveKeysThroughItsTemporaryName) {
  ClientFixture c;
  std::ofstream(c.cache_path() + ".tmp") << "stale leftover that is longer than the document";
  PersistedHashCacheDocument doc{
      std::string(kHashCacheSchema), "/c", "k", std::nullopt, {{"a", {3, std::nullopt, "dd"}}}};
  ASSERT_TRUE(save_persisted_hash_cache(c.folders().workspace(), doc));
  EXPECT_EQ(
      read_file(c.cache_path()),
      "{\n  \"schemaVersion\": \"pelmo-ruvo-client-hash-cache.v2\",\n  \"clientRoot\": \"/c\",\n"
      "  \"manifestSignature\": \"k\",\n  \"generatedAt\": null,\n  \"entries\": {\n    \"a\": {\n"
      "      \"size\": 3,\n      \"modifiedUnixSeconds\": null,\n      \"blake3\": \"dd\"\n    }\n "
      " }\n}");
  EXPECT_FALSE(std::filesystem::exists(c.cache_path() + ".tmp"));

  // A folder in the temporary file's place: the write fails, the cache stays.
  std::string before = read_file(c.cache_path());
  std::filesystem::create_directory(c.cache_path() + ".tmp");
  auto failed = save_persisted_hash_cache(c.folders().workspace(), doc);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with(
      "The launcher could not write its hash cache to '" + c.cache_path() + ".tmp': "));
  EXPECT_EQ(read_file(c.cache_path()), before);
}

// The refresh records each file as placing wrote it, not whatever lies at
// its path by the time the cache is written.
TEST(LauncherHashCache, RefreshAfterApplyRecordsThePlacedFilesAsPlacingWroteThem) {
  ClientFixture c;
  c.write("Data/A.bin", "new content");
  c.write("old.bin", "x", -5);  // before 1970
  std::ofstream(c.cache_path())
      << R"({"schemaVersion":"pelmo-ruvo-client-hash-cache.v2","clientRoot":"/elsewhere",
    "inventoryFingerprint":"ff","entries":{"KEPT.bin":{"size":9,"modifiedUnixSeconds":5,"blake3":"k"}}})";
  auto m = ClientFixture::manifest({});
  auto status_of = [&](const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(::stat(c.path(relative).c_str(), &st), 0);
    return st;
  };
  std::vector<PlacedFileRecord> placed = {{"Data\\A.bin", "ABC", status_of("Data/A.bin")},
                                          {"old.bin", "def", status_of("old.bin")}};
  // Changed at its path since it was placed: the cache still says what was
  // placed and checked.
  c.write("Data/A.bin", "another, longer content", 1800000000);
  ASSERT_TRUE(refresh_hash_cache_after_apply(c.folders(), m, placed, UtcDateTime{1, 0}));
  auto doc = **load_persisted_hash_cache(c.folders().workspace());
  EXPECT_EQ(doc.client_root, c.folder());
  EXPECT_EQ(doc.manifest_signature, manifest_signature_key(m));
  EXPECT_EQ(doc.entries.at("data/a.bin"), (PersistedHashCacheEntry{11, 1700000000, "ABC"}));
  EXPECT_EQ(doc.entries.at("old.bin").modified_unix_seconds, std::nullopt);
  EXPECT_EQ(doc.entries.at("kept.bin").size, 9u);
  EXPECT_EQ(read_file(c.cache_path()).find("inventoryFingerprint"), std::string::npos);
}

}  // namespace
}  // namespace pelmo::updater
