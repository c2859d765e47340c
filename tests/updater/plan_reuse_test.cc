// The client folder inventory and the reuse of a kept plan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/client_fixture.h"
#include "updater/client_inventory.h"

namespace pelmo::updater {
namespace {

using test::ClientFixture;

// Checks which files of a client folder the inventory records, and when a plan kept from an
// earlier run may be used again. The inventory tests lay out a folder through ClientFixture, list
// it with inventory_client_folder and compare the keys in order. The reuse tests begin with a
// ReuseCase in which files, manifest, cache and plan agree, change something and ask
// cached_plan_still_valid again. The last test joins the two: the inventory's view of a file's
// owner decides whether the plan holds.
TEST(ClientInventory, PlainFilesOnlyAndNoExcludedFolder) {
  ClientFixture c;
  c.write("Data/A.bin", "abc");
  c.write("log.txt", "l");
  c.write("logs/log.txt", "ll");
  c.write("textures/guildemblem/e.dds", "e");
  c.write("$RECYCLE.BIN/x", "r");
  c.write(".pelmo-updater/scan-result.json", "{}");
  // The -10 stands before the Unix epoch. The file is still listed, but its modified_unix_seconds
  // is expected to be empty below.
  c.write("old.bin", "o", -10);
  std::filesystem::create_directories(c.path("elsewhere"));
  c.write("elsewhere/far.bin", "far");
  // The target folder is walked under its real name. Were the link followed too, junction/far.bin
  // would turn up as an extra key.
  std::filesystem::create_directory_symlink(c.path("elsewhere"), c.path("junction"));
  std::filesystem::create_symlink(c.path("Data/A.bin"), c.path("link.bin"));
  // Names that no manifest path names (the launcher places none such).
  c.write(" old.bin", "blank before");
  c.write("data /x.bin", "blank after");
  // On disk this is one file name holding a backslash. Compare paths turn backslashes into
  // slashes, so it would read as back/slash, a file in a folder that does not exist.
  c.write("back\\slash", "b");
  auto folders = c.folders();
  auto inventory = inventory_client_folder(folders.game(), folders.ownership());
  ASSERT_TRUE(inventory);
  std::vector<std::string> keys;
  for (const auto& [key, entry] : inventory->files) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data/a.bin", "elsewhere/far.bin", "logs/log.txt",
                                            "old.bin"}));
  struct stat st {};
  // Device and inode differ from run to run, so the expected values are read from the disk.
  ASSERT_EQ(::stat(c.path("Data/A.bin").c_str(), &st), 0);
  // The entry keeps the spelling Data/A.bin although its key is lower-case; 3 is the length of
  // "abc".
  EXPECT_EQ(inventory->files.at("data/a.bin"),
            (ClientFolderInventoryEntry{3, 1700000000, "Data/A.bin", st.st_dev, st.st_ino, true}));
  EXPECT_EQ(inventory->files.at("old.bin").modified_unix_seconds, std::nullopt);

  // The root is cut off, the backslash becomes a slash, the case is lowered and the closing slash
  // dropped: "C\D/" gives "c/d".
  EXPECT_EQ(client_relative_compare_path("/a/b", "/a/b/C\\D/"), "c/d");
  // The root must match whole folder names: "/a/bc" begins with the characters "/a/b" but lies
  // outside it. The root itself has no relative path either.
  EXPECT_EQ(client_relative_compare_path("/a/b", "/a/bc/d"), std::nullopt);
  EXPECT_EQ(client_relative_compare_path("/a/b", "/a/b"), std::nullopt);
}

// A client with four files, one missing with its action in the plan.
struct ReuseCase {
  ClientFixture c;
  UpdateManifestOutput manifest;
  ClientUpdatePlanOutput plan;
  ReuseCase() {
    c.write("a.bin", "aaa");
    c.write("Data/b.bin", "bbbb");
    c.write("pub.key", "key");
    // Three entries have a file on disk and two do not. Of those two, gone.bin gets a repair
    // action and chat.log gets none, and the plan still counts as valid.
    manifest = ClientFixture::manifest({c.entry("a.bin"), c.entry("Data/b.bin"), c.entry("pub.key"),
                                        ClientFixture::absent("gone.bin"),
                                        ClientFixture::absent("chat.log")});
    manifest.repair_if_missing_paths = {"pub.key"};
    // Cache and plan are made from the finished manifest, after the repair-if-missing list is set,
    // so that the three agree.
    c.write_healthy_cache(manifest);
    plan = ClientFixture::healthy_plan(manifest);
    plan.repair_actions = {{"gone.bin", ClientFilePolicy::kRequired, RepairReason::kMissing, 3,
                            std::string(64, 'a'), "blobs/gone.bin", "u"}};
  }
  // State and manifest come in as arguments so that a test can alter copies of them, while the
  // plan and the folder stay those of the case.
  bool valid(const UpdateChannelStateOutput& s, const UpdateManifestOutput& m) const {
    return cached_plan_still_valid(c.folders(), plan, s, m);
  }
};

TEST(PlanReuse, EachChangeMakesThePlanStale) {
  ReuseCase base;
  // Without this check the stale cases below could pass simply because the starting plan was never
  // valid.
  ASSERT_TRUE(base.valid(ClientFixture::channel_state(), base.manifest));
  using Change = std::function<void(ReuseCase&, UpdateChannelStateOutput&, UpdateManifestOutput&)>;
  const std::pair<const char*, Change> changes[] = {
      {"maintenance message", [](auto&, auto& s, auto&) { s.maintenance_message = "soon"; }},
      {"maintenance mode", [](auto&, auto& s, auto&) { s.maintenance_mode = true; }},
      {"launcher version", [](auto&, auto& s, auto&) { s.minimum_launcher_version = "2"; }},
      {"release", [](auto&, auto&, auto& m) { m.release_version = "1.0.1"; }},
      {"publication to the nanosecond", [](auto&, auto&, auto& m) { m.published_at.nanos = 1; }},
      {"base address", [](auto&, auto&, auto& m) { m.download_base_url += "/"; }},
      {"signature key id", [](auto&, auto&, auto& m) { m.signature.key_id = "k2"; }},
      {"file deleted", [](auto& r, auto&, auto&) { std::filesystem::remove(r.c.path("a.bin")); }},
      {"missing file back", [](auto& r, auto&, auto&) { r.c.write("gone.bin", "ggg"); }},
      {"restorable protected file missing",
       [](auto& r, auto&, auto&) { std::filesystem::remove(r.c.path("pub.key")); }},
      {"touched file", [](auto& r, auto&, auto&) { r.c.touch("Data/b.bin", 1700000001); }},
      {"no cache", [](auto& r, auto&, auto&) { std::filesystem::remove(r.c.cache_path()); }},
      {"cache of another folder",
       [](auto& r, auto&, auto&) {
         // Reading the cache, altering one field and saving it back keeps the rest matching, so
         // the refusal comes from that field.
         auto doc = r.c.cache();
         doc.client_root = "/other";
         r.c.save_cache(doc);
       }},
      {"cache without release",
       [](auto& r, auto&, auto&) {
         auto doc = r.c.cache();
         doc.manifest_signature.reset();
         r.c.save_cache(doc);
       }},
      {"cache without the entry",
       [](auto& r, auto&, auto&) {
         auto doc = r.c.cache();
         // a.bin itself is untouched on disk; losing its cache record is enough to make the plan
         // stale.
         doc.entries.erase("a.bin");
         r.c.save_cache(doc);
       }},
  };
  for (const auto& [name, change] : changes) {
    // Deleted files and rewritten caches stay on disk, so a case shared between changes would
    // carry one change into the next.
    ReuseCase r;
    UpdateChannelStateOutput s = ClientFixture::channel_state();
    UpdateManifestOutput m = r.manifest;
    change(r, s, m);
    EXPECT_FALSE(r.valid(s, m)) << name;
  }
  // What is not compared: manifestAvailable, the file list, a cache digest, and
  // a present repair-if-missing file's cache entry.
  ReuseCase r;
  UpdateChannelStateOutput s = ClientFixture::channel_state();
  s.manifest_available = false;
  UpdateManifestOutput m = r.manifest;
  m.release_notes = {"new notes"};
  auto doc = r.c.cache();
  doc.entries.at("a.bin").blake3 = "wrong";
  doc.entries.erase("pub.key");
  r.c.save_cache(doc);
  EXPECT_TRUE(r.valid(s, m));
}

// Only folders below which a manifest file may lie are entered: one that
// none can lie below is neither listed nor recorded.
TEST(ClientInventory, EntersOnlyTheFoldersTheManifestNeeds) {
  ClientFixture c;
  c.write("Data/Maps/m.bin", "m");
  c.write("Screens/shot.png", "s");
  c.write("top.bin", "t");
  // Data and Data/Maps lead to a listed file and must be entered; Screens leads to none.
  const auto manifest = ClientFixture::manifest({c.entry("Data/Maps/m.bin"), c.entry("top.bin")});
  auto folders = c.folders();
  auto inventory =
      inventory_client_folder(folders.game(), folders.ownership(), manifest_folders(manifest));
  ASSERT_TRUE(inventory) << inventory.error().message;
  std::vector<std::string> keys;
  for (const auto& [key, entry] : inventory->files) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data/maps/m.bin", "top.bin"}));
}

// A file that another account owns can have been given back its old size
// and time by that account: its time is not trusted, and no plan that
// leans on it is reused. Root's files and the user's own are trusted.
TEST(PlanReuse, AFileOfAnotherAccountMakesThePlanStale) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  ReuseCase r;
  ASSERT_TRUE(r.valid(ClientFixture::channel_state(), r.manifest));
  // chown leaves size and modification time alone, so the owner is what changes the outcome here.
  ASSERT_EQ(::chown(r.c.path("Data/b.bin").c_str(), 0, 0), 0);
  auto folders = r.c.folders();
  auto inventory = inventory_client_folder(folders.game(), folders.ownership());
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(inventory->files.at("data/b.bin").times_trusted);
  ASSERT_EQ(::chown(r.c.path("Data/b.bin").c_str(), 61234, 61234), 0);
  // Ownership is read while listing, so the earlier inventory would still show the old owner.
  inventory = inventory_client_folder(folders.game(), folders.ownership());
  ASSERT_TRUE(inventory);
  EXPECT_FALSE(inventory->files.at("data/b.bin").times_trusted);
  // The owner is judged file by file: a.bin keeps its standing, yet one such file is enough to
  // refuse the whole plan.
  EXPECT_TRUE(inventory->files.at("a.bin").times_trusted);
  EXPECT_FALSE(r.valid(ClientFixture::channel_state(), r.manifest));
}

}  // namespace
}  // namespace pelmo::updater
