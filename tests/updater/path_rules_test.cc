// The update path rules: implicit exclusions, the manifest's own exclusions,
// the protected root files and the inspection line.
#include "updater/path_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "updater/update_folders.h"

namespace pelmo::updater {
namespace {

using test::TempDir;

// Paths are judged in their compare form, with case folded, backslashes turned into slashes,
// segments trimmed and empty ones dropped: " data / guild_emblem.xml" becomes
// data/guild_emblem.xml.
TEST(UpdatePathRules, ImplicitExclusions) {
  // Rows ending in 2 guard against matching by bare prefix: .pelmo-updater covers itself and what
  // lies below it, but not .pelmo-updater2. The guild emblem folder covers only its contents.
  // log.txt counts only in the root, so logs/log.txt stays in the update.
  const std::pair<const char*, bool> cases[] = {
      {"Textures/GuildEmblem/a.dds", true},
      {"textures\\guildemblem\\A.DDS", true},
      {"textures/guildemblem", false},
      {"textures/guildemblem2/a.dds", false},
      {".Pelmo-Updater/prepared-plan.json", true},
      {".pelmo-updater", true},
      {".pelmo-updater2", false},
      {"$RECYCLE.BIN", true},
      {"$Recycle.Bin/S-1-5/x", true},
      {"$recycle.bin2", false},
      {"System Volume Information/x", true},
      {"LOG.TXT", true},
      {"  log.txt ", true},
      {"logs/log.txt", false},
      {"Tools\\quillet.exe", true},
      {"bin/quillet.exe", false},
      {"quillet.exe", true},
      {"Pelmo-Ruvo.exe", true},
      {"Data\\Guild_Emblem.xml", true},
      {"data/guild_emblem.xml2", false},
      // Judged on the file the path names, as placing writes it.
      {"data//guild_emblem.xml", true},
      {"tools//quillet.exe", true},
      {"/.pelmo-updater/x", true},
      {" data / guild_emblem.xml", true},
      // The Linux names of the hasher, where the launcher looks for it, and
      // of the launcher.
      {"tools/quillet", true},
      {"Quillet", true},
      {"bin/quillet", false},
      {"quillet-x86_64-unknown-linux-gnu", true},
      {"Tools\\Quillet-x86_64-Unknown-Linux-GNU", true},
      {"bin/quillet-x86_64-unknown-linux-gnu", false},
      {"pelmo-ruvo", true},
      {"Pelmo-Ruvo", true},
      {"tools/pelmo-ruvo", false},
  };
  for (const auto& [path, excluded] : cases)
    EXPECT_EQ(is_excluded_update_path(path), excluded) << path;
}

TEST(UpdatePathRules, ManifestExclusionsAreExactKeyForms) {
  // The set holds data and sound/a.wav. A key excludes only the path equal to it, so data goes but
  // data/a.bin stays, even though the manifest wrote a trailing slash.
  ComparePathSet excluded = compare_path_set({"Data/", "sound\\A.WAV"});
  EXPECT_FALSE(is_included_update_path(excluded, "data"));
  EXPECT_TRUE(is_included_update_path(excluded, "data/a.bin"));
  EXPECT_FALSE(is_included_update_path(excluded, "Sound/a.wav"));
  // Not in the set: the implicit exclusions apply here as well.
  EXPECT_FALSE(is_included_update_path(excluded, "log.txt"));
  EXPECT_FALSE(is_included_update_path(excluded, "sound// a.wav"));
  UpdateManifestOutput m;
  m.excluded_paths = {"b.bin"};
  m.files = {{"a.bin", 1, "", "", {}},
             {"B.BIN", 1, "", "", {}},
             {"log.txt", 1, "", "", {}},
             {"c", 1, "", "", {}}};
  // B.BIN falls to the manifest's own b.bin, log.txt to the implicit rules; the other two keep
  // their manifest order.
  auto included = included_manifest_files(m);
  ASSERT_EQ(included.size(), 2u);
  EXPECT_EQ(included[0]->path, "a.bin");
  EXPECT_EQ(included[1]->path, "c");
}

TEST(UpdatePathRules, ProtectedRootFiles) {
  EXPECT_TRUE(is_launcher_protected_root_file("Pub.Key"));
  EXPECT_TRUE(is_launcher_protected_root_file(" SYSTEM.cfg "));
  for (const char* p : {"\\system.cfg", "/system.cfg", " system.cfg", "// pub.key /"}) {
    EXPECT_TRUE(is_launcher_protected_root_file(p)) << p;
  }
  EXPECT_FALSE(is_launcher_protected_root_file("data/pub.key"));
  EXPECT_FALSE(is_launcher_protected_root_file("log.txt"));
  // Of the four names only these two come back; Chat.log and the client info file are filtered out
  // even when listed.
  EXPECT_EQ(repair_if_missing_set({"Chat.log", "pub.key", "ClientInfo1223465.INI", "System.cfg"}),
            (ComparePathSet{"pub.key", "system.cfg"}));

  TempDir dir;
  auto root = files::Folder::open(dir.path());
  ASSERT_TRUE(root);
  // The star unwraps the result, so an absent file is a plain false and not an error.
  EXPECT_FALSE(*protected_root_file_present(*root, "system.cfg"));
  // A folder of that name counts as present too.
  std::filesystem::create_directory(dir.file("system.cfg"));
  EXPECT_TRUE(*protected_root_file_present(*root, "system.cfg"));
  // The name on disk is matched without regard to case.
  std::ofstream(dir.file("PUB.KEY")) << "k";
  EXPECT_TRUE(*protected_root_file_present(*root, "pub.key"));
  EXPECT_FALSE(*protected_root_file_present(*root, "data.bin"));  // not protected: never looked at
}

std::string log_of(const TempDir& dir) {
  return test::read_file(dir.file(".pelmo-updater/client-verification.log"));
}

TEST(UpdatePathRules, InspectionNamesWhatTheReleaseCannotRestore) {
  TempDir dir;
  for (const char* f :
       {"system.cfg", "systemoptiongraphics.cfg", "clientinfo1223465.ini", "chat.log", "pub.key"}) {
    std::ofstream(dir.file(f)) << "x";
  }
  UpdateManifestOutput m;
  inspect_protected_root_files(UpdateFolders::open(dir.path()), m);
  // All five files exist, so even an empty manifest leaves nothing to report.
  EXPECT_EQ(log_of(dir), "");

  std::filesystem::remove(dir.file("chat.log"));
  std::filesystem::remove(dir.file("pub.key"));
  // pub.key is missing too but goes unnamed, because the manifest lists it under another spelling
  // and can restore it.
  m.files = {{"Pub.Key", 1, "", "", {}}};
  inspect_protected_root_files(UpdateFolders::open(dir.path()), m);
  EXPECT_TRUE(log_of(dir).ends_with("but verification will continue: chat.log\r\n")) << log_of(dir);

  // Excluding the path takes the file out of what the release can restore, though m.files still
  // lists it, so both names appear.
  m.excluded_paths = {"pub.key"};
  inspect_protected_root_files(UpdateFolders::open(dir.path()), m);
  EXPECT_TRUE(log_of(dir).ends_with("but verification will continue: chat.log, pub.key\r\n"))
      << log_of(dir);
}

}  // namespace
}  // namespace pelmo::updater
