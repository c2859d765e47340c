/*
 * Pins down, mostly with tables of inputs and results, how client paths are normalised and
 * classified. The key form drops blank pieces and trims each one, while the compare form only
 * trims the ends and keeps inner and leading slashes. The protected-file and exclusion checks
 * accept messy spellings of a name, and the set builders return normalised keys, so spellings that
 * differ only in case or slashes merge. The relative form keeps letter case and refuses a path it
 * cannot place below the folder.
 */
#include "quillet/filesystem/client_paths.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace pelmo::quillet {
namespace {
namespace fs = std::filesystem;

TEST(ClientPaths, KeyForm) {
  // " Data / x " is split at the slash, each piece is trimmed and lowered, and "data/x" results.
  // The no-break space C2 A0 counts as blank, while only ASCII letters are lowered, so C3 84
  // stays. Some literals are split because a hex escape would otherwise swallow following letters
  // such as B and C.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/\\//", ""},
      {"Data\\Sound//ABC.pak/", "data/sound/abc.pak"},
      {"a/  /b", "a/b"},
      // The pieces are trimmed: the file the launcher places.
      {" Data / x ", "data/x"},
      {"\xC2\xA0"
       "data.pak",
       "data.pak"},
      {"./a", "./a"},
      {"C:\\Games\\X", "c:/games/x"},
      {"\xC3\x84"
       "BC",
       "\xC3\x84"
       "bc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_client_path(in), out) << in;
}

TEST(ClientPaths, CompareForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"///", ""},
      {"  \\Data\\X\\  ", "/data/x"},
      {"a//b/", "a//b"},
      {"Pub.Key\\", "pub.key"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_compare_path(in), out) << in;
}

TEST(ClientPaths, ProtectedRootFiles) {
  // A separator or blank before the name still names the root file.
  for (const char* p : {"PUB.KEY", " pub.key ", "pub.key/", "Log.Txt", "SystemOptionGraphics.cfg",
                        "/pub.key", "\\system.cfg", "//  system.cfg"}) {
    EXPECT_TRUE(is_protected_root_file(p)) << p;
  }
  // The name has to be the whole path: the same name in a subfolder, or with something added, is
  // an ordinary file.
  for (const char* p : {"data/pub.key", "pub.key.bak", "data//system.cfg"}) {
    EXPECT_FALSE(is_protected_root_file(p)) << p;
  }
}

TEST(ClientPaths, ImplicitExclusions) {
  for (const char* p :
       {".PELMO-UPDATER\\logs\\a.txt", ".pelmo-updater", "Tools\\QUILLET.EXE", "LOG.TXT",
        "Textures/GuildEmblem/a.dds", "Data/Guild_Emblem.xml", "pelmo-ruvo.exe",
        "/.pelmo-updater/x", "data//guild_emblem.xml", "tools//quillet.exe", "tools/quillet",
        "Quillet", " tools / quillet.exe", "quillet-x86_64-unknown-linux-gnu",
        "Tools\\Quillet-x86_64-Unknown-Linux-GNU", "pelmo-ruvo", "Pelmo-Ruvo"}) {
    EXPECT_TRUE(is_implicitly_excluded(p)) << p;
  }
  // Names must match in full, so ".pelmo-updaterX" is not the updater's folder. The emblem
  // folder's files are excluded but not its bare name, and some program names count only in
  // certain places: "pelmo-ruvo" is excluded at the root but not under tools.
  for (const char* p : {".pelmo-updaterX", "logs/log.txt", "textures/guildemblem", "data/x.pak",
                        "bin/quillet-x86_64-unknown-linux-gnu", "tools/pelmo-ruvo"}) {
    EXPECT_FALSE(is_implicitly_excluded(p)) << p;
  }
}

TEST(ClientPaths, RepairAndExclusionSets) {
  // Of the root files here, "PUB.KEY" stays as a lowered key and "chat.log" is dropped, while
  // ordinary files pass through.
  EXPECT_EQ(collect_repair_if_missing_keys({"PUB.KEY", "chat.log", "data/x.pak"}),
            (KeySet{"data/x.pak", "pub.key"}));
  EXPECT_EQ(collect_repair_if_missing_keys({"System.cfg", "system.cfg", "log.txt"}),
            (KeySet{"system.cfg"}));
  // The result joins the given paths with built-in names. "Screens\" adds "screens", whereas
  // "Tools/Quillet.exe" merges with a key that is built in.
  EXPECT_EQ(build_exclusion_keys({"LOG.TXT", "Tools/Quillet.exe", "Screens\\"}),
            (KeySet{"data/guild_emblem.xml", "log.txt", "pelmo-ruvo", "pelmo-ruvo.exe", "quillet",
                    "quillet-x86_64-unknown-linux-gnu", "quillet.exe", "screens", "tools/quillet",
                    "tools/quillet-x86_64-unknown-linux-gnu", "tools/quillet.exe"}));
  EXPECT_EQ(collect_repair_if_missing_keys({" System.cfg", "\\chat.log"}), (KeySet{"system.cfg"}));
}

TEST(ClientPaths, PathsThatLeaveTheFolderHaveNoRelativeForm) {
  EXPECT_EQ(manifest_relative_path("Data\\Sound//A.pak"), "Data/Sound/A.pak");
  EXPECT_EQ(manifest_relative_path("/data/x"), "data/x");  // blank pieces are dropped
  // Trimmed pieces, as the launcher places them.
  EXPECT_EQ(manifest_relative_path(" Data / x.pak "), "Data/x.pak");
  // A path with a "." or ".." piece or a colon is refused outright, not resolved, and so is one
  // with no pieces left.
  for (const char* p : {"../x", "a/../../x", "./a", "C:\\Windows\\x", "data/c:x", "", "//"}) {
    EXPECT_EQ(manifest_relative_path(p), std::nullopt) << p;
  }
}

TEST(ClientPaths, SignatureKeyAndCanonicalFolder) {
  UpdateManifestDocument m;
  m.channel = " live ";
  m.release_version = " 1.2.3 ";
  // The 900 ms are cut off, not rounded up, so the key holds 100. The text fields are trimmed
  // before they are joined with colons.
  m.published_at = {100, 900'000'000};
  m.signature.signature = " sig ";
  EXPECT_EQ(manifest_signature_key(m), "live:1.2.3:100:sig");
  m.published_at = {-5, 0};
  EXPECT_EQ(manifest_signature_key(m), "live:1.2.3:-5:sig");

  // A folder that does not exist cannot be resolved, so its path comes back as it was given.
  EXPECT_EQ(canonical_client_dir("/no/such/folder/at/all"), "/no/such/folder/at/all");
  quillet_test::TempDir dir;
  fs::create_directories(dir / "a/b");
  EXPECT_EQ(canonical_client_dir((dir / "a/./b/..").string()), fs::canonical(dir / "a").string());
}

TEST(ClientPaths, DisplayTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(display_text("ok\xC3\xA9"), "ok\xC3\xA9");
  // The stray byte FF becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is kept.
  EXPECT_EQ(display_text("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace pelmo::quillet
