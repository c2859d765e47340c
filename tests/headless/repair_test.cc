// apply_client_update through the headless launcher: a damaged game folder
// repaired from the development service's release blobs, the real quillet
// scanning it, and what the next verifications make of the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "dev_service.h"
#include "platform/process.h"
#include "support/children.h"
#include "support/folder_obstacles.h"
#include "support/game_folder.h"
#include "support/headless.h"
#include "support/ntfs_image_mount.h"
#include "support/repair_fixture.h"
#include "support/repeatedly.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using test::Headless;
using test::NtfsImageMount;
using test::read_file;
using test::RepairFixture;

namespace fs = std::filesystem;

// The manifest the service publishes for its release (null, with a failure,
// when it cannot be had), and the service made to serve another in its place.
Json published_manifest(dev::DevSecurityService& service) {
  httplib::Client client("127.0.0.1", service.port());
  auto published = client.Get("/updates/manifest");
  if (!published || published->status != 200) {
    ADD_FAILURE() << "no manifest published";
    return nullptr;
  }
  return Json::parse(published->body);
}
void serve_manifest(dev::DevSecurityService& service, const Json& manifest) {
  service.script_always("GET", "/updates/manifest",
                        dev::reply(200, manifest.dump(), {{"Content-Type", "application/json"}}));
}

class HeadlessRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    fixture.publish_and_copy();
  }

  Headless launcher() {
    return Headless({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                     "LOCALAPPDATA=" + fixture.local_app_data(),
                     "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  }
  Json folder_payload() const { return {{"gameWorkingDirectory", fixture.game()}}; }
  std::size_t count(const std::string& text) const {
    std::string l = fixture.log();
    std::size_t n = 0;
    for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  // quillet run by hand on the folder with the workspace's cache, as the
  // launcher would run it; its scan result.
  Json run_quillet(const std::string& manifest_path) {
    std::string result = fixture.workspace("hand-scan.json");
    platform::SpawnOptions o;
    o.argv = {PELMO_QUILLET_PATH,
              "--client-dir",
              fixture.game(),
              "--manifest",
              manifest_path,
              "--cache",
              fixture.workspace("hash-cache.json"),
              "--output",
              result};
    o.stdout_spec = platform::StdioSpec::null();
    o.stderr_spec = platform::StdioSpec::null();
    auto child = platform::spawn_process(o);
    EXPECT_TRUE(child);
    if (!child) return nullptr;
    auto status = child->wait();
    EXPECT_TRUE(status && status->code == 0);
    return Json::parse(read_file(result), nullptr, false);
  }

  dev::DevSecurityService service;
  RepairFixture fixture{service};
};

TEST_F(HeadlessRepair, RepairsADamagedFolderThatTheNextVerificationsTrust) {
  fixture.damage();
  Headless h = launcher();
  auto prepared =
      h.call("prepare_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(60));
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  ASSERT_EQ(prepared["ok"]["repairActions"].size(), RepairFixture::kRepaired.size())
      << prepared.dump();

  auto applied =
      h.call("apply_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(120));
  ASSERT_TRUE(applied.contains("ok")) << applied.dump() << fixture.log();
  const Json& answer = applied["ok"];
  EXPECT_EQ(answer["releaseVersion"], "1.0.1");
  EXPECT_EQ(answer["updatedFiles"], RepairFixture::kRepaired.size());
  EXPECT_EQ(answer["downloadedBytes"], RepairFixture::kDownloadBytes);
  EXPECT_EQ(answer["updatedPaths"], Json(RepairFixture::kRepaired));
  EXPECT_EQ(answer["canLaunch"], true);
  EXPECT_EQ(answer["summary"], (Json{{"expectedFiles", RepairFixture::kManifestFiles},
                                     {"healthyFiles", RepairFixture::kManifestFiles},
                                     {"missingFiles", 0},
                                     {"modifiedFiles", 0},
                                     {"criticalMismatches", 0},
                                     {"bytesToDownload", 0}}));
  // The kept plan names a file of another size, which no cache entry
  // vouches for: the apply scans again (its other files cache hits).
  EXPECT_EQ(count("Starting quillet"), 2u);
  EXPECT_EQ(count("Applying repair plan files=5 unique_downloads=4 total_download_bytes=" +
                  std::to_string(RepairFixture::kDownloadBytes) + " parallelism=4\r\n"),
            1u)
      << fixture.log();
  EXPECT_EQ(count("apply_client_update completed updated_files=5 downloaded_bytes=" +
                  std::to_string(RepairFixture::kDownloadBytes) + "\r\n"),
            1u);
  // Each blob once; the twins' blob served both paths.
  EXPECT_EQ(service.blob_counters().requests.size(), 4u);

  fixture.expect_repaired();
  for (const char* gone : {"staging", "backup", "update-manifest.json", "scan-result.json"}) {
    EXPECT_FALSE(fs::exists(fixture.workspace(gone))) << gone;
  }
  Json cache = Json::parse(read_file(fixture.workspace("hash-cache.json")));
  std::vector<std::string> keys;
  for (const auto& [k, v] : cache.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"clientRoot", "entries", "generatedAt",
                                            "manifestSignature", "schemaVersion"}));
  Json stored = Json::parse(read_file(fixture.workspace("prepared-plan.json")));
  EXPECT_EQ(stored["plan"]["repairActions"], Json::array());
  EXPECT_EQ(stored["plan"]["hasPendingRepairs"], false);
  EXPECT_EQ(stored["plan"]["summary"], answer["summary"]);

  auto progress = h.call("get_client_update_progress")["ok"];
  EXPECT_EQ(progress, (Json{{"isActive", false},
                            {"phase", "completed"},
                            {"currentFilePath", nullptr},
                            {"totalFiles", 5},
                            {"repairedFiles", 5},
                            {"processedFiles", 0},
                            {"totalDownloadBytes", RepairFixture::kDownloadBytes},
                            {"downloadedBytes", RepairFixture::kDownloadBytes},
                            {"etaSeconds", nullptr},
                            {"elapsedSeconds", 0},
                            {"message", "Client repair completed."}}));

  // The next prepare reuses the clean plan, without a scan.
  auto again =
      h.call("prepare_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(60));
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["repairActions"], Json::array());
  EXPECT_EQ(count("Reused cached client verification plan for release='1.0.1' repairs=0 "
                  "critical_mismatches=0"),
            1u)
      << fixture.log();
  EXPECT_EQ(count("Starting quillet"), 2u);

  // quillet's own next run verifies the folder against the launcher's cache
  // (the protected file is judged, not taken from the cache); the run after
  // takes its fast path, every file a cache hit.
  std::string manifest = fixture.workspace("hand-manifest.json");
  RepairFixture::write(manifest, h.call("get_update_manifest")["ok"].dump());
  Json first = run_quillet(manifest);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["summary"]["healthyFiles"], RepairFixture::kManifestFiles);
  auto cause_of = [](const Json& scan, const std::string& path) {
    for (const auto& f : scan["files"]) {
      if (f["path"] == path) return f["verificationCause"].get<std::string>();
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(cause_of(first, "system.cfg"), "preserved_protected_config");
  Json second = run_quillet(manifest);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["summary"]["healthyFiles"], RepairFixture::kManifestFiles);
  EXPECT_EQ(second["summary"]["diagnostics"]["cacheHitFiles"], RepairFixture::kManifestFiles);
  EXPECT_EQ(cause_of(second, "system.cfg"), "cache_hit");
}

// A FIFO kept at a repaired file's temporary name (made again as soon as it
// is gone) never holds the apply: it answers, repaired or with its code, and
// the launcher goes on answering, the repair over.
TEST_F(HeadlessRepair, AFifoKeptAtATemporaryNameNeverHoldsTheApply) {
  fixture.damage();
  const std::string temporary = fixture.game("a.pelmo-updating");
  test::Repeatedly planter([&] { (void)::mkfifo(temporary.c_str(), 0666); });
  Headless h = launcher();
  auto applied =
      h.call("apply_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(120));
  ASSERT_FALSE(applied.is_null()) << "the apply waited on the FIFO at 'a.pelmo-updating'";
  if (applied.contains("ok")) {
    EXPECT_EQ(applied["ok"]["canLaunch"], true) << applied.dump();
    fixture.expect_repaired();
  } else {
    EXPECT_EQ(applied["error"]["code"], "UPDATE_FILE_REPLACE_FAILED") << applied.dump();
  }
  auto progress = h.call("get_client_update_progress");
  ASSERT_TRUE(progress.contains("ok")) << progress.dump();
  EXPECT_EQ(progress["ok"]["isActive"], false);
  planter.stop();
  h.close_input();
  h.finish();
}

// Every entry below a folder, links as links (never followed), with the
// content of each file.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      out[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[relative] = read_file(it->path().string());
    } else {
      out[relative] = "folder";
    }
  }
  return out;
}

// A workspace that is a link, a folder of another owner or one that the
// player's group may write is never entered by prepare or apply: they fail
// naming it and why, and whatever it holds or points to stays byte for byte
// as it was.
TEST_F(HeadlessRepair, AWorkspaceThatFailsItsCheckIsNeverEntered) {
  fixture.damage();
  test::TempDir victim_dir;
  const std::string victim = victim_dir.file("victim");
  for (const char* name : {"staging/keep.bin", "backup/data/keep.bin", "hash-cache.json",
                           "prepared-plan.json", "client-verification.log", "own.txt"}) {
    RepairFixture::write(victim + "/" + name, std::string("the victim's ") + name);
  }
  struct Case {
    const char* name;
    std::function<void(const std::string& workspace)> make;
    std::string reason;
    bool needs_root = false;
  };
  const std::string foreign = "the folder belongs to another user or others may write to it";
  const Case cases[] = {
      {"a link to another folder",
       [&](const std::string& ws) { fs::create_directory_symlink(victim, ws); },
       "the folder is a link"},
      {"a folder of another owner",
       [&](const std::string& ws) {
         fs::copy(victim, ws, fs::copy_options::recursive);
         ASSERT_EQ(::chown(ws.c_str(), 4242, 4242), 0);
       },
       foreign, true},
      // Another account that may write the game folder can have put it
      // there, with all it holds.
      {"a folder of the player's that the group may write",
       [&](const std::string& ws) {
         fs::copy(victim, ws, fs::copy_options::recursive);
         fs::permissions(ws, fs::perms(0775));
         // A group that holds other accounts (root's own may hold nobody else).
         ASSERT_EQ(::chown(ws.c_str(), static_cast<uid_t>(-1), 4242), 0);
       },
       foreign, true},
  };
  bool left_out = false;
  for (const Case& c : cases) {
    if (c.needs_root && !test::can_change_owners()) {
      left_out = true;
      continue;
    }
    const std::string ws = fixture.workspace();
    fs::remove_all(ws);
    c.make(ws);
    const auto victim_before = snapshot(victim);
    const auto workspace_before = snapshot(ws);
    Headless h = launcher();
    for (const char* command : {"prepare_client_update", "apply_client_update"}) {
      auto answer = h.call(command, {{"payload", folder_payload()}}, std::chrono::seconds(60));
      EXPECT_TRUE(answer.contains("error")) << c.name << " " << command;
      EXPECT_EQ(answer["error"]["code"], "UPDATE_PLAN_PREPARATION_FAILED") << c.name;
      EXPECT_EQ(answer["error"]["message"],
                "The launcher could not prepare its updater workspace at '" +
                    test::canonical(fixture.game()) + "/.pelmo-updater': " + c.reason + ".")
          << c.name;
    }
    h.close_input();
    h.finish();
    EXPECT_EQ(snapshot(victim), victim_before) << c.name;
    EXPECT_EQ(snapshot(ws), workspace_before) << c.name;
    EXPECT_TRUE(service.blob_counters().requests.empty()) << c.name;
  }

  if (left_out) GTEST_SKIP() << test::kNeedsRootToChangeOwners;
}

// A game folder on a disk that keeps no Unix modes (NTFS shared with another
// system, as ntfs-3g mounts it): its workspace, which the file system leaves
// writable by all, is used all the same, with one line in the log saying so;
// the damaged folder is checked and repaired, whether a mode change has no
// effect there or fails, and the next check finds it launchable.
TEST(HeadlessModelessDisk, AGameFolderWhoseFileSystemKeepsNoModesIsCheckedAndRepaired) {
  if (auto why = NtfsImageMount::unavailable()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"a mode change has no effect (ntfs-3g's default options)", {}},
      {"a mode change fails (ntfs-3g without its default options)", {"-o", "no_def_opts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    NtfsImageMount disk(dir.path(), c.options);
    if (!disk.mounted()) GTEST_SKIP() << "the NTFS image could not be mounted: " << disk.failure();
    dev::DevSecurityService service;
    ASSERT_GT(service.start(), 0);
    const std::map<std::string, std::string> files = {
        {"a.bin", RepairFixture::random_bytes(120000, 7)},
        {"Data/b.bin", RepairFixture::random_bytes(90000, 8)},
        {"d.bin", "a healthy file"},
        {"e.bin", "the release's e.bin"},
    };
    const std::string release = dir.file("release"), game = disk.path() + "/game";
    for (const auto& [path, bytes] : files) {
      RepairFixture::write(release + "/" + path, bytes);
      if (path == "e.bin") {
        RepairFixture::write(game + "/e.bin/notes.txt", "the player's notes");
      } else if (path != "a.bin") {
        RepairFixture::write(game + "/" + path, path == "Data/b.bin" ? "cut short" : bytes);
      }
    }
    ASSERT_TRUE(service.publish_release_from_folder(release));
    struct stat st {};
    ASSERT_EQ(::lstat(game.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0777u) << "the file system was to keep no modes";

    Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                "LOCALAPPDATA=" + dir.file("local"),
                "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
    const Json folder = {{"gameWorkingDirectory", game}};
    auto prepared =
        h.call("prepare_client_update", {{"payload", folder}}, std::chrono::seconds(60));
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
    EXPECT_EQ(prepared["ok"]["repairActions"].size(), 3u) << prepared.dump();
    EXPECT_EQ(prepared["ok"]["canLaunch"], false);
    const std::string line =
        "The updater workspace '" + test::canonical(game) +
        "/.pelmo-updater' is used although others may write to it: its file system keeps no "
        "permission modes.";
    const std::string log = read_file(game + "/.pelmo-updater/client-verification.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;

    auto applied = h.call("apply_client_update", {{"payload", folder}}, std::chrono::seconds(120));
    ASSERT_TRUE(applied.contains("ok")) << applied.dump();
    EXPECT_EQ(applied["ok"]["updatedFiles"], 3);
    EXPECT_EQ(applied["ok"]["canLaunch"], true);
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(game + "/" + path), bytes) << path;
    // The folder that stood at e.bin is kept, set aside in the workspace.
    std::vector<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(game + "/.pelmo-updater/set-aside")) {
      if (e.is_regular_file()) kept.push_back(read_file(e.path()));
    }
    EXPECT_EQ(kept, std::vector<std::string>{"the player's notes"});

    auto again = h.call("prepare_client_update", {{"payload", folder}}, std::chrono::seconds(60));
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["repairActions"], Json::array());
    EXPECT_EQ(again["ok"]["canLaunch"], true);
    h.close_input();
    h.finish();
  }
}

// The workspace swapped for a link to another folder of the player's at the
// moment quillet starts, after every check of the launcher: quillet works in
// the folder the launcher checked and handed it, and the other folder, though
// it holds a manifest quillet could read, stays byte for byte as it was.
TEST_F(HeadlessRepair, AWorkspaceSwappedForALinkAsQuilletStartsLeadsNowhere) {
  fixture.damage();
  test::TempDir victim_dir;
  const std::string victim = victim_dir.file("victim");
  Json manifest = published_manifest(service);
  ASSERT_FALSE(manifest.is_null());
  RepairFixture::write(victim + "/update-manifest.json", manifest.dump());
  RepairFixture::write(victim + "/scan-result.json", "the player's own scan-result.json");
  RepairFixture::write(victim + "/notes.txt", "the player's notes");
  const auto victim_before = snapshot(victim);

  // quillet's stand-in swaps the workspace, then becomes quillet.
  const std::string away = fixture.game(".pelmo-updater-away");
  const std::string swapper = victim_dir.file("swap-then-quillet.sh");
  RepairFixture::write(swapper, "#!/bin/sh\nmv '" + fixture.workspace() + "' '" + away +
                                    "' && ln -s '" + victim + "' '" + fixture.workspace() +
                                    "' || exit 3\nexec '" + PELMO_QUILLET_PATH + "' \"$@\"\n");
  fs::permissions(swapper, fs::perms(0755));
  Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
              "LOCALAPPDATA=" + fixture.local_app_data(), "LAUNCHER_QUILLET_PATH=" + swapper});
  auto prepared =
      h.call("prepare_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(60));
  ASSERT_FALSE(prepared.is_null());
  h.close_input();
  h.finish();
  ASSERT_TRUE(fs::is_symlink(fixture.workspace())) << "the stand-in did not swap the workspace";
  EXPECT_EQ(snapshot(victim), victim_before);
  EXPECT_TRUE(fs::is_regular_file(away + "/scan-result.json"));
  EXPECT_TRUE(fs::is_regular_file(away + "/hash-cache.json"));
}

// Folders beside the client that no manifest file lies in, one deeper than
// PATH_MAX and one that cannot be listed at all (the launcher and quillet
// bound by file modes as any player is): verification and repair go on as
// if they were not there, through a scan, a kept plan and an apply.
TEST_F(HeadlessRepair, FoldersBesideTheClientThatCannotBeListedStopNoVerification) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* locked;  // made unlistable, or null
  };
  const Case cases[] = {
      {"a chain deeper than PATH_MAX", [&] { test::make_deep_chain(fixture.game("screens")); },
       nullptr},
      {"a folder that cannot be listed",
       [&] { RepairFixture::write(fixture.game("junk/deep/x.bin"), "x"); }, "junk"},
  };
  for (const Case& c : cases) {
    // Each case from a scan of its own.
    fs::remove_all(fixture.workspace());
    c.make();
    if (c.locked) fs::permissions(fixture.game(c.locked), fs::perms::none);
    Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                "LOCALAPPDATA=" + fixture.local_app_data(),
                "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)},
               test::bound_by_file_modes());
    for (int round = 0; round < 2; ++round) {
      auto prepared = h.call("prepare_client_update", {{"payload", folder_payload()}},
                             std::chrono::seconds(60));
      EXPECT_TRUE(prepared.contains("ok"))
          << c.name << " round " << round << prepared.dump() << fixture.log();
      EXPECT_EQ(prepared["ok"]["canLaunch"], true) << c.name;
      if (!prepared.contains("ok")) break;
    }
    auto applied =
        h.call("apply_client_update", {{"payload", folder_payload()}}, std::chrono::seconds(120));
    EXPECT_TRUE(applied.contains("ok")) << c.name << applied.dump();
    h.close_input();
    h.finish();
    if (c.locked) fs::permissions(fixture.game(c.locked), fs::perms(0755));
  }
}

// A chain of 6,000 folders of 250-character names beside the client, no
// manifest file below it: a full scan by a fresh launcher and the prepare
// after it answer the plan of the client alone, each within a call's
// time-out, which a walk that costs the chain's square (over a minute a
// prepare) misses by far.
TEST_F(HeadlessRepair, AChainOfSixThousandFoldersBesideTheClientHoldsNoPrepareUp) {
  fixture.damage();
  const std::string junk = fixture.game("junk");
  // Removed however the test ends, below descriptors: the temporary
  // folder's own removal would hold one for each level, and take seconds.
  test::FolderChain chain(junk, 6000);
  ASSERT_TRUE(chain.made()) << "the chain could not be made";

  Headless h = launcher();
  for (const char* which : {"the full scan", "the next prepare"}) {
    auto prepared = h.call("prepare_client_update", {{"payload", folder_payload()}});
    ASSERT_TRUE(prepared.contains("ok")) << which << prepared.dump();
    std::vector<std::string> repaired;
    for (const Json& action : prepared["ok"]["repairActions"]) repaired.push_back(action["path"]);
    std::sort(repaired.begin(), repaired.end());
    EXPECT_EQ(repaired, RepairFixture::kRepaired) << which;
  }
  h.close_input();
  h.finish();
}

// A manifest path names the one file that placing writes to (its pieces
// trimmed, blank pieces dropped, either separator), and the exclusions and
// the protected files are judged on that very file, by the launcher and by
// quillet alike: a protected or excluded file of the player's is never
// replaced, the workspace gets no entry from a release, and a file that is
// restored is the file the next scans find healthy.
TEST(HeadlessManifestPaths, EachNamesTheFilePlacingWrites) {
  enum class Expect { kPlayersOwn, kRestored, kNoEntry };
  struct Case {
    const char* manifest_path;
    const char* file;  // the file it names, below the game folder
    Expect expect;
    bool repair_if_missing = false;
  };
  const Case cases[] = {
      {"\\system.cfg", "system.cfg", Expect::kPlayersOwn},
      {"/system.cfg", "system.cfg", Expect::kPlayersOwn},
      {" system.cfg", "system.cfg", Expect::kPlayersOwn},
      {" system.cfg", "system.cfg", Expect::kRestored, true},
      {" data.pak", "data.pak", Expect::kRestored},
      {"data//guild_emblem.xml", "data/guild_emblem.xml", Expect::kPlayersOwn},
      {"tools//quillet.exe", "tools/quillet.exe", Expect::kPlayersOwn},
      {"tools/quillet", "tools/quillet", Expect::kPlayersOwn},
      {"quillet", "quillet", Expect::kPlayersOwn},
      {"Quillet-x86_64-unknown-linux-gnu", "Quillet-x86_64-unknown-linux-gnu", Expect::kPlayersOwn},
      {"tools\\quillet-x86_64-unknown-linux-gnu", "tools/quillet-x86_64-unknown-linux-gnu",
       Expect::kPlayersOwn},
      {"pelmo-ruvo", "pelmo-ruvo", Expect::kPlayersOwn},
      {"/.pelmo-updater/x", ".pelmo-updater/x", Expect::kNoEntry},
  };
  for (const Case& c : cases) {
    const std::string row = c.manifest_path;
    dev::DevSecurityService service;
    ASSERT_GT(service.start(), 0);
    test::TempDir dir;
    RepairFixture::write(dir.file("release/" + std::string(c.file)),
                         "the release's " + std::string(c.file));
    RepairFixture::write(dir.file("release/other.bin"), "another file");
    ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
    Json manifest = published_manifest(service);
    ASSERT_FALSE(manifest.is_null());
    for (Json& f : manifest["files"]) {
      if (f["path"] == c.file) f["path"] = c.manifest_path;
    }
    if (c.repair_if_missing) manifest["repairIfMissingPaths"] = Json::array({c.manifest_path});
    serve_manifest(service, manifest);

    const std::string game = dir.file("game");
    RepairFixture::write(game + "/other.bin", "another file");
    const std::string own = "the player's own " + std::string(c.file);
    const bool players = c.expect == Expect::kPlayersOwn;
    if (players) RepairFixture::write(game + "/" + c.file, own);

    Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                "LOCALAPPDATA=" + dir.file("local"),
                "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
    Json folder = {{"gameWorkingDirectory", game}};
    Json full = {{"gameWorkingDirectory", game}, {"forceFullRepair", true}};
    for (const Json& payload : {folder, full}) {
      auto applied =
          h.call("apply_client_update", {{"payload", payload}}, std::chrono::seconds(120));
      ASSERT_TRUE(applied.contains("ok")) << row << applied.dump();
      EXPECT_EQ(applied["ok"]["canLaunch"], true) << row;
      if (c.expect == Expect::kNoEntry) {
        EXPECT_FALSE(fs::exists(game + "/" + c.file)) << row << " after " << payload.dump();
      } else {
        EXPECT_EQ(read_file(game + "/" + c.file),
                  players ? own : "the release's " + std::string(c.file))
            << row << " after " << payload.dump();
      }
    }

    // quillet's own verdicts on the folder, then the launcher's next check.
    std::string manifest_file = dir.file("manifest.json");
    RepairFixture::write(manifest_file, manifest.dump());
    platform::SpawnOptions o;
    o.argv = {PELMO_QUILLET_PATH,     "--client-dir", game,
              "--manifest",           manifest_file,  "--cache",
              dir.file("cache.json"), "--output",     dir.file("scan.json")};
    o.stdout_spec = platform::StdioSpec::null();
    o.stderr_spec = platform::StdioSpec::null();
    auto quillet = platform::spawn_process(o);
    ASSERT_TRUE(quillet);
    auto status = quillet->wait();
    ASSERT_TRUE(status && status->code == 0) << row;
    Json scan = Json::parse(read_file(dir.file("scan.json")));
    EXPECT_EQ(scan["repairActions"], Json::array()) << row << scan.dump();
    EXPECT_EQ(scan["summary"]["healthyFiles"], scan["summary"]["expectedFiles"])
        << row << scan.dump();
    auto prepared =
        h.call("prepare_client_update", {{"payload", folder}}, std::chrono::seconds(60));
    ASSERT_TRUE(prepared.contains("ok")) << row << prepared.dump();
    EXPECT_EQ(prepared["ok"]["repairActions"], Json::array()) << row;
    EXPECT_EQ(prepared["ok"]["canLaunch"], true) << row;
    h.close_input();
    h.finish();
  }
}

// A manifest whose two entries name one file (data/a.pak and DATA\A.PAK)
// has no plan that holds for both: prepare, apply (with and without a full
// repair) and quillet refuse it, naming both paths, and the file stays as it
// was.
TEST(HeadlessManifestPaths, TwoEntriesThatNameOneFileAreRefused) {
  dev::DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  test::TempDir dir;
  RepairFixture::write(dir.file("release/data/a.pak"), "the release's a.pak");
  RepairFixture::write(dir.file("release/data/b.pak"), "other bytes for the same file");
  ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
  Json manifest = published_manifest(service);
  ASSERT_FALSE(manifest.is_null());
  for (Json& f : manifest["files"]) {
    if (f["path"] == "data/b.pak") f["path"] = "DATA\\A.PAK";
  }
  serve_manifest(service, manifest);
  const std::string game = dir.file("game");
  RepairFixture::write(game + "/data/a.pak", "the player's a.pak");

  Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
              "LOCALAPPDATA=" + dir.file("local"),
              "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  const Json folder = {{"gameWorkingDirectory", game}};
  const Json full = {{"gameWorkingDirectory", game}, {"forceFullRepair", true}};
  const std::pair<const char*, Json> calls[] = {{"prepare_client_update", folder},
                                                {"apply_client_update", folder},
                                                {"apply_client_update", full}};
  for (const auto& [command, payload] : calls) {
    auto answer = h.call(command, {{"payload", payload}}, std::chrono::seconds(60));
    EXPECT_EQ(answer["error"]["code"], "UPDATE_PLAN_INCONSISTENT") << command << answer.dump();
    EXPECT_EQ(answer["error"]["message"],
              "The update manifest names one client file twice: 'data/a.pak' and 'DATA\\A.PAK'.")
        << command;
  }
  h.close_input();
  h.finish();
  EXPECT_EQ(read_file(game + "/data/a.pak"), "the player's a.pak");
  EXPECT_TRUE(service.blob_counters().requests.empty());

  RepairFixture::write(dir.file("manifest.json"), manifest.dump());
  platform::SpawnOptions o;
  o.argv = {PELMO_QUILLET_PATH, "--client-dir",       game, "--manifest", dir.file("manifest.json"),
            "--output",         dir.file("scan.json")};
  o.stdout_spec = platform::StdioSpec::null();
  o.stderr_spec = platform::StdioSpec::pipe();
  auto quillet = platform::spawn_process(o);
  ASSERT_TRUE(quillet);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = ::read(quillet->stderr_fd(), buffer, sizeof buffer)) > 0;)
    err.append(buffer, n);
  auto status = quillet->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(err, "Manifest names one client file twice: 'data/a.pak' and 'DATA\\A.PAK'.\n");
  EXPECT_FALSE(fs::exists(dir.file("scan.json")));
}

// The game program the launcher starts, damaged (its execute bit kept) or
// missing, comes back from a repair as a program that starts.
TEST(HeadlessRepairedProgram, StartsAfterItsRepair) {
  struct Case {
    const char* name;
    bool missing;
  };
  for (Case c : {Case{"damaged", false}, Case{"missing", true}}) {
    dev::DevSecurityService service;
    ASSERT_GT(service.start(), 0);
    test::TempDir dir;
    const std::string program = "bin64/RUVO.bin";
    RepairFixture::write(dir.file("release/" + program), read_file(PELMO_FAKE_GAME_PATH));
    RepairFixture::write(dir.file("release/data.pak"), "game data");
    ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
    fs::copy(dir.file("release"), dir.file("game"), fs::copy_options::recursive);
    const std::string placed = dir.file("game/" + program);
    if (c.missing) {
      fs::remove(placed);
    } else {
      std::string bytes = read_file(placed);
      bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
      RepairFixture::write(placed, bytes);
      fs::permissions(placed, fs::perms(0755));
    }

    Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                "LOCALAPPDATA=" + dir.file("local"),
                "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH),
                "FAKE_GAME_RECORD=" + dir.file("starts.jsonl")});
    Json folder = {{"gameWorkingDirectory", dir.file("game")}};
    auto applied = h.call("apply_client_update", {{"payload", folder}}, std::chrono::seconds(120));
    ASSERT_TRUE(applied.contains("ok")) << c.name << applied.dump();
    EXPECT_EQ(applied["ok"]["updatedPaths"], Json({program})) << c.name;
    auto mode = fs::status(placed).permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << c.name;
    if (!c.missing) {
      EXPECT_EQ(mode, fs::perms(0755)) << c.name;
    }

    auto launched = h.call("launch_game_without_session", {{"payload", folder}});
    EXPECT_TRUE(launched.contains("ok")) << c.name << launched.dump();
    EXPECT_TRUE(test::eventually([&] {
      return read_file(dir.file("starts.jsonl")).find('\n') != std::string::npos;
    })) << c.name;
    h.close_input();
    h.finish();
  }
}

// Folders standing where the release has files, one holding a file of the
// player's and one empty: the verification names both, the repair sets them
// aside in the workspace, where they are kept with what they hold, and places
// the release's files there, and the next verification trusts the folder;
// nothing else in it changes.
TEST(HeadlessFoldersAtFilePaths, AreReplacedByTheReleasesFiles) {
  dev::DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  test::TempDir dir;
  const std::string release = dir.file("release"), game = dir.file("game");
  RepairFixture::write(release + "/data/c.pak", RepairFixture::random_bytes(70000, 7));
  RepairFixture::write(release + "/d.pak", RepairFixture::random_bytes(50000, 8));
  RepairFixture::write(release + "/data/e.pak", "the release's e.pak");
  RepairFixture::write(release + "/f.bin", "the release's f.bin");
  ASSERT_TRUE(service.publish_release_from_folder(release));
  fs::copy(release, game, fs::copy_options::recursive);
  fs::remove(game + "/data/c.pak");
  RepairFixture::write(game + "/data/c.pak/notes.txt", "the player's notes");
  fs::remove(game + "/d.pak");
  fs::create_directory(game + "/d.pak");
  RepairFixture::write(game + "/screens/shot.png", "the player's screenshot");
  std::map<std::string, std::string> expected = snapshot(game);
  expected.erase("data/c.pak/notes.txt");
  expected["data/c.pak"] = read_file(release + "/data/c.pak");
  expected["d.pak"] = read_file(release + "/d.pak");

  Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
              "LOCALAPPDATA=" + dir.file("local"),
              "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  const Json folder = {{"gameWorkingDirectory", game}};
  auto prepared = h.call("prepare_client_update", {{"payload", folder}});
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  std::vector<std::string> named;
  for (const Json& action : prepared["ok"]["repairActions"]) named.push_back(action["path"]);
  EXPECT_EQ(named, (std::vector<std::string>{"d.pak", "data/c.pak"})) << prepared.dump();

  auto applied = h.call("apply_client_update", {{"payload", folder}}, std::chrono::seconds(60));
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["updatedPaths"], Json({"d.pak", "data/c.pak"}));
  EXPECT_EQ(applied["ok"]["canLaunch"], true);
  std::map<std::string, std::string> after = snapshot(game);
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".pelmo-updater"); });
  EXPECT_EQ(after, expected);
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(game + "/.pelmo-updater/set-aside")) {
    if (e.is_regular_file()) kept.push_back(read_file(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"the player's notes"});

  auto again = h.call("prepare_client_update", {{"payload", folder}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["repairActions"], Json::array());
  EXPECT_EQ(again["ok"]["canLaunch"], true);
  h.close_input();
  h.finish();
}

// A release of thousands of small files and a few large ones, repaired in
// full at the highest parallelism three times by one launcher: every round
// leaves every file as the release has it, and fetches each blob once.
TEST(HeadlessFullRepair, ThousandsOfFilesAtParallelismEightThreeRoundsInOneLauncher) {
  dev::DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  // In memory where the system has a memory file system: every placed file
  // and its folder are flushed to the disk, which for thousands of files
  // alone would take minutes on a disk.
  test::TempDir dir{test::TempDir::InMemory{}};
  const std::string release = dir.file("release"), game = dir.file("game");
  constexpr std::size_t kSmall = 3000, kLarge = 4;
  std::map<std::string, std::string> files;  // path -> bytes
  for (std::size_t i = 0; i < kSmall; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "data/%02zu/f%04zu.dat", i % 40, i);
    files[path] = RepairFixture::random_bytes(64 + (i * 37) % 2000, static_cast<std::uint32_t>(i));
  }
  for (std::size_t i = 0; i < kLarge; ++i) {
    files["big/large" + std::to_string(i) + ".pak"] =
        RepairFixture::random_bytes((3u << 20) + i * 4099, static_cast<std::uint32_t>(100000 + i));
  }
  for (const auto& [path, bytes] : files) RepairFixture::write(release + "/" + path, bytes);
  ASSERT_TRUE(service.publish_release_from_folder(release));
  fs::create_directories(game);

  test::Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                    "LOCALAPPDATA=" + dir.file("local"),
                    "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  const Json payload = {
      {"gameWorkingDirectory", game}, {"maxParallelDownloads", 8}, {"forceFullRepair", true}};
  // Before each round: nothing, everything healthy, then a folder with
  // files missing, cut short and changed in place.
  const std::vector<std::function<void()>> before_round = {
      [] {},
      [] {},
      [&] {
        std::size_t i = 0;
        for (const auto& [path, bytes] : files) {
          std::string on_disk = game + "/" + path;
          if (i % 3 == 0) fs::remove(on_disk);
          if (i % 3 == 1) RepairFixture::write(on_disk, bytes.substr(0, bytes.size() / 2));
          if (i % 3 == 2) RepairFixture::write(on_disk, std::string(bytes.size(), 'x'));
          ++i;
        }
      },
  };
  for (std::size_t round = 0; round < before_round.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    before_round[round]();
    service.clear_blob_counters();
    auto applied = h.call("apply_client_update", {{"payload", payload}}, std::chrono::seconds(240));
    ASSERT_TRUE(applied.contains("ok")) << applied.dump().substr(0, 2000);
    EXPECT_EQ(applied["ok"]["updatedFiles"], files.size());
    EXPECT_EQ(applied["ok"]["canLaunch"], true);

    std::size_t equal = 0;
    for (const auto& [path, bytes] : files) equal += read_file(game + "/" + path) == bytes;
    EXPECT_EQ(equal, files.size());

    dev::BlobCounters counters = service.blob_counters();
    std::map<std::string, std::size_t> fetched;
    for (const auto& r : counters.requests) ++fetched[r.blob_path];
    std::size_t once = 0;
    for (const auto& [path, bytes] : files)
      once += fetched[service.release_blob_path(path).value()] == 1;
    EXPECT_EQ(once, files.size());
    EXPECT_EQ(counters.requests.size(), files.size());
    EXPECT_LE(counters.peak_in_flight, 8u);
  }
}

}  // namespace
}  // namespace pelmo
