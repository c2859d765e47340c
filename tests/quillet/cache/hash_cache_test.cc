/*
 * Checks loading, saving and background writing of the client hash cache against real files in a
 * temporary folder. A cache of another format or folder loads as an empty document with a warning,
 * one that does not parse is also moved aside, and one that cannot be read as text is an error.
 * Saving is checked byte for byte and for replacing the old file by a rename. The writer tests run
 * start, record and stop in that order, then read the file back through the same JSON type that
 * loading uses.
 */
#include "quillet/cache/hash_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "quillet/cache/cache_writer.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

namespace fs = std::filesystem;
using quillet_test::read_file;
using quillet_test::TempDir;
using quillet_test::write_file;
using testing::HasSubstr;

// One load's result together with what it printed, so that a test can check both the document and
// the exact warning.
struct Loaded {
  Expected<ClientHashCacheDocument, std::string> doc;
  std::string warnings;
};

Loaded load(const std::string& path, const std::string& client) {
  // The capture has to begin before the call and be collected after it. gtest allows one stderr
  // capture at a time, so each must be ended before the next load.
  testing::internal::CaptureStderr();
  auto doc = load_hash_cache(path, client);
  return {std::move(doc), testing::internal::GetCapturedStderr()};
}

// Builds a cache with one entry that has a time before 1970 and no hash, plus an unknown "extra"
// member that loading must tolerate. The two texts are pasted in without JSON escaping, so they
// must hold no quotes or backslashes.
std::string cache_text(const std::string& schema, const std::string& root) {
  return R"({"schemaVersion":")" + schema + R"(","clientRoot":")" + root +
         R"(","entries":{"a":{"size":1,"modifiedUnixSeconds":-3,"blake3":null}},"extra":[1]})";
}

TEST(HashCache, LoadsOnlyACacheOfThisFormatAndFolder) {
  TempDir dir;
  fs::create_directories(dir / "client");
  std::string client = (dir / "client").string();
  std::string path = (dir / "hash-cache.json").string();

  // Without a path there is nothing to load, and the result is an empty document, not an error.
  EXPECT_TRUE(load_hash_cache(std::nullopt, client)->entries.empty());
  EXPECT_TRUE(load(path, client).doc->entries.empty());  // no file, no warning

  struct Case {
    std::string schema;
    std::string root;
    bool accepted;
    std::string warning;
  };
  std::string upper_root = client;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(c));
  // Blanks around the schema are ignored, as are letter case and a trailing slash in the folder,
  // and an empty folder matches any client. The "-other" row shares its whole beginning with the
  // real folder, so a prefix comparison would wrongly accept it.
  const Case cases[] = {
      {"  pelmo-ruvo-client-hash-cache.v2 ", client, true, ""},
      {"pelmo-ruvo-client-hash-cache.v2", upper_root + "/", true, ""},
      {"pelmo-ruvo-client-hash-cache.v2", "", true, ""},
      {"pelmo-ruvo-client-hash-cache.v1", client, false,
       "Ignoring outdated client hash cache '" + path +
           "' with schema 'pelmo-ruvo-client-hash-cache.v1'.\n"},
      {"pelmo-ruvo-client-hash-cache.v2", client + "-other", false,
       "Ignoring client hash cache '" + path +
           "' because it targets a different client directory.\n"},
  };
  for (const auto& c : cases) {
    write_file(path, cache_text(c.schema, c.root));
    Loaded l = load(path, client);
    // A rejected cache is still a successful load. Only the warning and the empty entries tell it
    // from an accepted one.
    ASSERT_TRUE(l.doc) << l.doc.error();
    EXPECT_EQ(l.warnings, c.warning);
    EXPECT_EQ(l.doc->entries.size(), c.accepted ? 1u : 0u) << c.schema << " " << c.root;
    if (c.accepted) {
      EXPECT_EQ(l.doc->entries.at("a"), (ClientHashCacheEntry{1, -3, std::nullopt}));
    }
    EXPECT_TRUE(fs::exists(path));  // an ignored cache is left in place
  }
}

TEST(HashCache, UnparseableCacheIsSetAsideAndRebuilt) {
  TempDir dir;
  std::string path = (dir / "hash-cache.json").string();
  // The texts are a cut-off document, entries that are null, and an entry without a size. The last
  // two name the schema "x", yet they are reported as corrupted and not as outdated, so parsing
  // comes before the schema check.
  for (const std::string& text :
       {std::string("{"), std::string(R"({"schemaVersion":"x","clientRoot":"","entries":null})"),
        std::string(R"({"schemaVersion":"x","clientRoot":"","entries":{"a":{"blake3":"z"}}})")}) {
    write_file(path, text);
    Loaded l = load(path, dir.str());
    ASSERT_TRUE(l.doc) << l.doc.error();
    EXPECT_THAT(l.warnings, HasSubstr("Ignoring corrupted client hash cache '" + path +
                                      "' and rebuilding it: "));
    EXPECT_FALSE(fs::exists(path));
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir.path())) copies.push_back(e.path());
    // One file in the folder means that the cache was moved to its new name, with nothing else
    // left beside it.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_THAT(copies[0].filename().string(), testing::StartsWith("hash-cache.json.corrupt-"));
    EXPECT_EQ(read_file(copies[0]), text);
    // The copy is removed so that the next round finds only its own.
    fs::remove(copies[0]);
  }
}

TEST(HashCache, UnreadableCacheFailsTheRun) {
  TempDir dir;
  std::string path = (dir / "hash-cache.json").string();
  // The byte FF never occurs in UTF-8. Unlike text that is merely not valid JSON, this fails the
  // load, and the file keeps its name.
  write_file(path, "{\"a\xFF\":1}");
  auto doc = load_hash_cache(path, dir.str());
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "Failed to read cache '" + path + "': stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(path));
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(load_hash_cache((dir / "folder.json").string(), dir.str()).error(),
            "Failed to read cache '" + (dir / "folder.json").string() + "': Is a directory");
}

TEST(HashCache, SaveWritesIndentedJsonAndRenamesItOverTheOldFile) {
  TempDir dir;
  // Neither "ws" nor "deeper" exists yet, so the save has to create the parent folders itself.
  std::string path = (dir / "ws/deeper/hash-cache.json").string();
  ClientHashCacheDocument doc;
  doc.schema_version = std::string(kHashCacheSchema);
  doc.client_root = "/games/x";
  doc.manifest_signature = "live:1:2:s";
  // Seconds since 1970 and nanoseconds: 1714557600 is 10:00:00 on 1 May 2024 UTC, and 500,000,000
  // ns is the .500 in the text below.
  doc.generated_at = UtcDateTime{1714557600, 500'000'000};
  // "b" is given first but "A" is written first, because keys come out in byte order, where
  // capitals precede small letters. Missing values, like the time of "b" and the unset
  // fingerprint, are written as null and not left out.
  doc.entries = {{"b", {2, std::nullopt, "bb"}}, {"A", {1, 5, "aa"}}};
  ASSERT_TRUE(save_hash_cache(path, doc));
  EXPECT_EQ(read_file(path), R"({
  "schemaVersion": "pelmo-ruvo-client-hash-cache.v2",
  "clientRoot": "/games/x",
  "manifestSignature": "live:1:2:s",
  "generatedAt": "2024-05-01T10:00:00.500Z",
  "entries": {
    "A": {
      "size": 1,
      "modifiedUnixSeconds": 5,
      "blake3": "aa"
    },
    "b": {
      "size": 2,
      "modifiedUnixSeconds": null,
      "blake3": "bb"
    }
  },
  "inventoryFingerprint": null
})");
  // A second link to the old file keeps the old content: the new file took
  // the name by a rename, the old one was neither rewritten nor deleted first.
  fs::create_hard_link(path, dir / "old-link");
  doc.entries.clear();
  ASSERT_TRUE(save_hash_cache(path, doc));
  EXPECT_THAT(read_file(dir / "old-link"), HasSubstr("\"A\""));
  EXPECT_THAT(read_file(path), HasSubstr("\"entries\": {},"));
  // Only the cache itself remains in its folder, so the temporary file is gone. The hard link lies
  // one level up and is not counted.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "ws/deeper"), fs::directory_iterator()), 1);

  ClientHashCacheDocument back = *json::from_text<ClientHashCacheDocument>(read_file(path));
  EXPECT_EQ(back.generated_at, doc.generated_at);
}

TEST(HashCache, SaveFailuresNameTheStep) {
  TempDir dir;
  // A plain file sits where a parent folder is needed, so the save fails before anything is
  // written.
  write_file(dir / "file", "x");
  ClientHashCacheDocument doc;
  auto blocked = save_hash_cache((dir / "file/sub/cache.json").string(), doc);
  EXPECT_EQ(blocked.error(),
            "Failed to create cache directory '" + (dir / "file/sub").string() + "': File exists");
  // A folder holds the cache's own name. The temporary file can be written beside it, but a file
  // cannot be renamed over a folder, so it is the last step that fails.
  fs::create_directory(dir / "cache.json");
  auto over_folder = save_hash_cache((dir / "cache.json").string(), doc);
  ASSERT_FALSE(over_folder);
  EXPECT_THAT(over_folder.error(),
              testing::StartsWith("Failed to finalize cache '" + (dir / "cache.json").string() +
                                  "' from '" + (dir / "cache.json.tmp-").string()));
}

TEST(HashCache, TemporaryAndCorruptNamesReplaceTheExtension) {
  // The temporary file lies in the cache's own folder, which keeps the final rename within one
  // file system. A name without an extension gains ".json", and another extension such as ".dat"
  // is replaced by it.
  EXPECT_THAT(cache_temporary_path("/w/hash-cache.json"),
              testing::MatchesRegex("/w/hash-cache\\.json\\.tmp-[0-9]+"));
  EXPECT_THAT(cache_temporary_path("/w/cache"),
              testing::MatchesRegex("/w/cache\\.json\\.tmp-[0-9]+"));
  EXPECT_THAT(cache_corrupt_copy_path("c.dat"), testing::MatchesRegex("c\\.json\\.corrupt-[0-9]+"));
}

TEST(CacheWriter, StopIsPromptAndWritesTheLastState) {
  TempDir dir;
  std::string path = (dir / "hash-cache.json").string();
  auto writer = IncrementalCacheWriter::start(path, "/root", "key", {{"old", {1, 1, "o"}}}, "fp");
  writer->record("new", {2, std::nullopt, "n"});
  // Clears the "fp" given at the start, so the saved document must hold null for it.
  writer->set_inventory_fingerprint(std::nullopt);
  auto started = std::chrono::steady_clock::now();
  writer->stop();
  // The thread's five-second sleep is cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  auto doc = json::from_text<ClientHashCacheDocument>(read_file(path));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->manifest_signature, "key");
  EXPECT_EQ(doc->client_root, "/root");
  // The entry handed over at the start is kept beside the newly recorded one.
  EXPECT_EQ(doc->entries.size(), 2u);
  EXPECT_EQ(doc->inventory_fingerprint, std::nullopt);
  writer->record("later", {3, 3, "l"});  // ignored after stop
  // A second stop must be harmless and must not bring in the entry recorded after the first: the
  // count stays at 2.
  writer->stop();
  EXPECT_EQ(json::from_text<ClientHashCacheDocument>(read_file(path))->entries.size(), 2u);
}

TEST(CacheWriter, WithoutAPathWritesNothing) {
  TempDir dir;
  // A run that keeps no cache makes the same calls as any other: record and stop must work without
  // a path.
  auto writer = IncrementalCacheWriter::start(std::nullopt, "/root", "key", {}, std::nullopt);
  writer->record("a", {1, 1, "a"});
  writer->stop();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace pelmo::quillet
