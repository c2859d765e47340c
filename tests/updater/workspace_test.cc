// The updater workspace, the verification log and prepared-plan.json.
#include "updater/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "api/security_api_client.h"
#include "common/base/hashing.h"
#include "common/base/text.h"
#include "support/temp_dir.h"
#include "updater/hash_cache.h"
#include "updater/prepared_plan_file.h"
#include "updater/progress.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo::updater {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A folder the test made, open as a command opens one.
files::Folder folder_at(const std::string& path) {
  // A folder that cannot be opened is recorded as a failure and replaced by an empty one, so the
  // calling test goes on to its own checks instead of reading a value that is not there.
  auto folder = files::Folder::open(path);
  EXPECT_TRUE(folder) << path;
  return folder ? std::move(folder).value() : files::Folder();
}

TEST(VerificationLog, LinesAndFractions) {
  TempDir dir;
  const auto folders = UpdateFolders::open(dir.path());
  // The fraction takes as many groups of three digits as it needs: none for 0, then three, six or
  // nine. So 120500000 ns is ".120500" and one nanosecond more needs all nine digits.
  const std::vector<std::pair<std::uint32_t, std::string>> times = {
      {0, "2025-01-01T00:00:00+00:00"},
      {120000000, "2025-01-01T00:00:00.120+00:00"},
      {120500000, "2025-01-01T00:00:00.120500+00:00"},
      {120500001, "2025-01-01T00:00:00.120500001+00:00"},
  };
  // The entry comes with spaces and a line break of its own. Both are trimmed, and the log adds
  // exactly one "\r\n", so one call makes one line.
  for (const auto& [nanos, text] : times)
    append_verification_log(folders, "  entry \r\n", {1735689600, nanos});
  std::string log = read_file(dir.file(".pelmo-updater/client-verification.log"));
  std::regex line(R"(^\[[^\]]+\+00:00\] \S.*\r\n$)");
  std::size_t start = 0;
  for (const auto& [nanos, text] : times) {
    std::size_t end = log.find("\r\n", start) + 2;
    std::string one = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(one, line)) << one;
    EXPECT_EQ(one, "[" + text + "] entry\r\n");
    start = end;
  }
  // Nothing may follow the last expected line, not even an empty one.
  EXPECT_EQ(start, log.size());
}

TEST(VerificationLog, HelpersAndSummary) {
  // The code goes in brackets before the message. A code of blanks only is treated like no code at
  // all, so no empty brackets appear.
  EXPECT_EQ(format_error_for_log(app_error("X_Y", "Broke.")), "[X_Y] Broke.");
  EXPECT_EQ(format_error_for_log(app_error("  ", "Broke.")), "Broke.");
  EXPECT_EQ(format_error_for_log(app_error_without_code("Broke.")), "Broke.");
  // The text is trimmed before it is measured, and the limit does not include the marker that
  // follows a cut.
  EXPECT_EQ(log_preview("  short  ", 10), "short");
  EXPECT_EQ(log_preview("abcdef", 4), "abcd...(truncated)");
  // The cut backs up to a whole character.
  EXPECT_EQ(log_preview("ab\u00e9cd", 3), "ab...(truncated)");

  TempDir dir;
  QuilletOutput result;
  // The inner numbers are in the order of the fields, which is not the order of the log line:
  // missing 4, size mismatch 8, cache hits 2, cache misses 3, changed metadata 5, hash mismatch 6.
  // A new field in the middle would shift the ones after it.
  result.summary = {20, 8, 4, 8, 1, {4, 8, 2, 3, 5, 6}};
  // f0 is healthy, the odd files are modified with an actual size of 9, and the other even ones
  // are missing with no actual size. Only f3 is given a cause, so the other findings show the
  // default.
  for (int i = 0; i < 12; ++i) {
    QuilletFileResult f;
    f.path = "f" + std::to_string(i);
    f.status = i == 0 ? ClientFileStatus::kHealthy
                      : (i % 2 ? ClientFileStatus::kModified : ClientFileStatus::kMissing);
    f.expected_size = 10;
    if (i % 2) f.actual_size = 9;
    if (i == 3) f.verification_cause = VerificationCause::kBlake3Mismatch;
    result.files.push_back(f);
  }
  log_hasher_summary(UpdateFolders::open(dir.path()), result);
  std::string log = read_file(dir.file(".pelmo-updater/client-verification.log"));
  std::vector<std::string> lines;
  // The time of each line is the moment of the call, so it is taken off before the texts are
  // compared.
  std::regex strip(R"(^\[[^\]]+\] )");
  for (std::size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(std::regex_replace(log.substr(start, end - start), strip, ""));
  }
  // Two summary lines and eight findings. The healthy f0 is passed over, and of the eleven files
  // left only f1 to f8 are written; the last check below confirms that the list ends at f8.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0],
            "Hasher summary expected_files=20 healthy_files=8 missing_files=4 modified_files=8 "
            "critical_mismatches=1");
  EXPECT_EQ(lines[1],
            "Hasher diagnostics cache_hits=2 cache_miss_rehashes=3 metadata_changed_rehashes=5 "
            "missing_files=4 "
            "size_mismatch_files=8 blake3_mismatch_files=6");
  EXPECT_EQ(lines[2],
            "Hasher finding path='f1' status=modified cause=unknown expected_size=10 actual_size=9 "
            "used_cached_hash=false");
  // A size that is not known is written as "-", which keeps it apart from a real size of 0.
  EXPECT_EQ(lines[3],
            "Hasher finding path='f2' status=missing cause=unknown expected_size=10 actual_size=- "
            "used_cached_hash=false");
  EXPECT_EQ(lines[4],
            "Hasher finding path='f3' status=modified cause=blake3_mismatch expected_size=10 "
            "actual_size=9 used_cached_hash=false");
  EXPECT_NE(lines[9].find("path='f8'"), std::string::npos);
}

TEST(Workspace, GameFolderCheck) {
  TempDir dir;
  // Blanks and tabs alone count as no choice, and the player is asked to choose instead of a
  // folder being made.
  auto blank = check_game_folder_for_update(" \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Please choose the game folder before checking for updates.");
  // Neither "a" nor "b" exists yet: the check trims the path and creates both. It returns the
  // canonical path, so the expected value has to be made canonical too.
  auto made = check_game_folder_for_update("  " + dir.file("a/b") + "  ");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path(), fs::canonical(dir.file("a/b")).string());
  fs::create_directory_symlink(dir.file("a/b"), dir.file("link"));
  // A link with a slash at its end leads to the same canonical path, so one game folder has one
  // name whichever way it was reached.
  EXPECT_EQ(check_game_folder_for_update(dir.file("link") + "/").value().path(), made->path());
}

TEST(Workspace, CleaningKeepsExactlyTheFourDocuments) {
  TempDir dir;
  // The legacy cache folder lies under LOCALAPPDATA. Pointing that into the temporary folder keeps
  // the test away from the real one, which the cleaning would remove.
  ScopedEnv local("LOCALAPPDATA", dir.file("local"));
  std::string game = dir.file("game"), ws = workspace_path(game);
  fs::create_directories(game);
  const auto folders = UpdateFolders::open(game);
  ASSERT_TRUE(prepare_updater_workspace(folders));
  // The four documents that stay are mixed with two that go and with files in both subfolders.
  // Their content is a plain "x": cleaning goes by name and does not read them.
  for (const char* name :
       {"update-manifest.json", "scan-result.json", "hash-cache.json", "hasher-progress.json",
        "prepared-plan.json", "client-verification.log", "staging/a.part", "backup/d/x.pak"}) {
    write_file(ws + "/" + name, "x");
  }
  std::string outside = dir.file("outside/keep.txt");
  write_file(outside, "keep");
  // The cleaning must remove this link itself. If it followed the link while emptying staging,
  // keep.txt outside the workspace would be lost.
  fs::create_symlink(dir.file("outside"), ws + "/staging/link");
  std::string legacy = legacy_updater_cache_dir(game).value();
  write_file(legacy + "/hash-cache.json", "{}");
  EXPECT_TRUE(clean_updater_workspace(folders));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(ws)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"client-verification.log", "hash-cache.json",
                                            "hasher-progress.json", "prepared-plan.json"}));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(legacy));
}

TEST(Workspace, LegacyCacheIsCopiedOnlyWhenTheWorkspaceHasNone) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.file("local"));
  std::string game = dir.file("Game");
  fs::create_directories(game);
  std::string legacy = legacy_updater_cache_dir(game).value();
  // The folder is named by the hash of the lower-cased game path, so "Game" and "GAME" share one
  // legacy cache.
  EXPECT_EQ(legacy,
            dir.file("local") + "/com.pelmoruvo.launcher/updater/" + blake3_hex(ascii_lower(game)));
  EXPECT_EQ(legacy_updater_cache_dir(dir.file("GAME")), legacy);
  write_file(legacy + "/hash-cache.json", "legacy");
  std::string ws = workspace_path(game);
  ASSERT_TRUE(prepare_updater_workspace(UpdateFolders::open(game)));
  EXPECT_EQ(read_file(ws + "/hash-cache.json"), "legacy");
  // Once the workspace has a cache of its own, preparing it again must not bring the older legacy
  // content back.
  write_file(ws + "/hash-cache.json", "own");
  ASSERT_TRUE(prepare_updater_workspace(UpdateFolders::open(game)));
  EXPECT_EQ(read_file(ws + "/hash-cache.json"), "own");
  // Preparing copies the legacy cache and leaves the original; it is clean_updater_workspace that
  // removes it.
  EXPECT_EQ(read_file(legacy + "/hash-cache.json"), "legacy");

  // With the variable unset there is no legacy folder to name, which is an ordinary empty answer.
  // This guard is destroyed before the one above, so the variables are restored in the right
  // order.
  ScopedEnv none("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(legacy_updater_cache_dir(game));
}

// Declared here because the next test needs a plan before the definition further down.
ClientUpdatePlanOutput sample_plan();

// What a workspace that fails its check holds is neither read nor written,
// whoever asks: the plan, its manifest tag, the cache, the log and the
// cleaning all leave it be. A folder of the player's own that its group or
// others may write fails it as one of another owner does: another account
// may have put it there, with all it holds (HeadlessModelessDisk covers a
// file system that keeps no modes, where such a folder is used).
TEST(Workspace, NothingOfAWorkspaceThatFailsItsCheckIsReadOrWritten) {
  struct Case {
    const char* name;
    std::function<void(const std::string& ws, const std::string& victim)> make;
    bool needs_root = false;
  };
  // The mode is set by chmod after the copy, since a mode given at creation would be narrowed by
  // the umask.
  auto loose = [](mode_t mode) {
    return [mode](const std::string& ws, const std::string& victim) {
      fs::copy(victim, ws, fs::copy_options::recursive);
      ASSERT_EQ(::chmod(ws.c_str(), mode), 0);
    };
  };
  // In each case the workspace holds, or leads to, the victim's valid documents, so the check on
  // the folder is the one thing that can keep them from being loaded.
  const Case cases[] = {
      {"a link", [](const std::string& ws,
                    const std::string& victim) { fs::create_directory_symlink(victim, ws); }},
      {"another owner",
       [](const std::string& ws, const std::string& victim) {
         fs::copy(victim, ws, fs::copy_options::recursive);
         ASSERT_EQ(::chown(ws.c_str(), 4242, 4242), 0);
       },
       true},
      // A group that holds other accounts (root's own may hold nobody else).
      {"the group may write",
       [&](const std::string& ws, const std::string& victim) {
         loose(0775)(ws, victim);
         // An owner of -1 leaves the owner as it is and changes only the group, so this case fails
         // for the group's write access and not for a foreign owner.
         ASSERT_EQ(::chown(ws.c_str(), static_cast<uid_t>(-1), 4242), 0);
       },
       true},
      {"others may write", loose(0777)},
      {"others may write, sticky", loose(01777)},
  };
  // GTEST_SKIP leaves the test at once, so a case without the needed rights is only noted here and
  // the skip is reported after the other cases have run.
  bool left_out = false;
  for (const Case& c : cases) {
    if (c.needs_root && !test::can_change_owners()) {
      left_out = true;
      continue;
    }
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.file("local"));
    std::string victim = dir.file("victim"), game = dir.file("game"), ws = game + "/.pelmo-updater";
    fs::create_directories(victim);
    // The plan, the tag and the cache are saved in valid form. With damaged ones the loads below
    // would fail for their content, and the test would show nothing about the folder.
    ASSERT_TRUE(save_prepared_plan(folder_at(victim), sample_plan(), UtcDateTime::now(),
                                   std::string("\"tag\"")));
    write_file(
        victim + "/hash-cache.json",
        R"({"schemaVersion":"pelmo-ruvo-client-hash-cache.v2","clientRoot":"x","entries":{}})");
    write_file(victim + "/staging/a.blob", "staged");
    write_file(victim + "/update-manifest.json", "{}");
    fs::create_directories(game);
    c.make(ws, victim);
    // Maps each path below the folder to its content, with an empty text for folders. Comparing
    // two listings shows files that were added, removed or changed.
    auto listing = [](const std::string& folder) {
      std::map<std::string, std::string> out;
      for (auto& e : fs::recursive_directory_iterator(folder)) {
        out[e.path().string().substr(folder.size())] =
            e.is_regular_file() ? read_file(e.path().string()) : "";
      }
      return out;
    };
    // Taken before the folders are opened, because opening already removes some documents from a
    // workspace that passes its check. The slash at the end makes the listing go through the link
    // in the first case.
    const auto before = listing(ws + "/");

    const auto folders = UpdateFolders::open(game);
    EXPECT_FALSE(load_prepared_plan(folders.workspace())) << c.name;
    EXPECT_FALSE(load_prepared_plan_manifest_tag(folders.workspace())) << c.name;
    // For the cache, a refused workspace is not an error: the load succeeds and holds no cache, as
    // if none had been saved.
    auto cache = load_persisted_hash_cache(folders.workspace());
    EXPECT_TRUE(cache && !*cache) << c.name;
    // Appending reports nothing to its caller; the last listing is what shows that no line was
    // written.
    append_verification_log(folders, "a line");
    EXPECT_FALSE(clean_updater_workspace(folders)) << c.name;
    EXPECT_FALSE(save_prepared_plan(folders.workspace(), sample_plan())) << c.name;
    auto prepared = prepare_updater_workspace(folders);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().code, "UPDATE_PLAN_PREPARATION_FAILED") << c.name;
    // Searching backwards from position 0 only asks whether the message begins with this text. The
    // reason after it differs from case to case.
    EXPECT_EQ(prepared.error().message.rfind(
                  "The launcher could not prepare its updater workspace at '" + ws + "': ", 0),
              0u)
        << prepared.error().message;
    EXPECT_EQ(listing(ws + "/"), before) << c.name;
  }
  if (left_out) GTEST_SKIP() << test::kNeedsRootToChangeOwners;
}

// Documents of the workspace that are not the player's own, or that others
// may write, are removed when a command opens it, before any step reads
// one; folders of the workspace that are not the player's are never
// entered, so a staging or backup folder of another account's that cannot
// be emptied from outside stops the repair with a code instead of being
// used.
TEST(Workspace, EntriesOfAnotherAccountAreRemovedOrRefused) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.file("local"));
  std::string game = dir.file("game"), ws = workspace_path(game);
  fs::create_directories(game);
  ASSERT_TRUE(prepare_updater_workspace(UpdateFolders::open(game)));
  write_file(ws + "/hash-cache.json", "{}");
  // The file is still the player's own; its mode alone, writable by everyone, is what has it
  // removed.
  ASSERT_EQ(::chmod((ws + "/hash-cache.json").c_str(), 0666), 0);
  const bool root = test::can_change_owners();
  // Its group may write it, a group that holds other accounts (the user's
  // own may hold nobody else); where the group cannot be given, others may.
  write_file(ws + "/prepared-plan.json", "{}");
  ASSERT_EQ(::chmod((ws + "/prepared-plan.json").c_str(), root ? 0620 : 0602), 0);
  if (root) {
    ASSERT_EQ(::chown((ws + "/prepared-plan.json").c_str(), static_cast<uid_t>(-1), 4242), 0);
  }
  // The control of this test: the player's own file with ordinary access must stay.
  write_file(ws + "/client-verification.log", "mine\r\n");
  // The link leads to nothing. It is an entry to remove all the same, and is not followed.
  fs::create_symlink(dir.file("elsewhere"), ws + "/scan-result.json");
  if (root) {
    write_file(ws + "/update-manifest.json", "{}");
    ASSERT_EQ(::chown((ws + "/update-manifest.json").c_str(), 4242, 4242), 0);
  }
  {
    // Opening the folders does the removing by itself, with no call to prepare the workspace. The
    // workspace as a whole passes its check, so there is no error.
    const auto folders = UpdateFolders::open(game);
    ASSERT_FALSE(folders.workspace_error());
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(ws)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"client-verification.log"}));
  if (!root) GTEST_SKIP() << test::kNeedsRootToChangeOwners;

  // A staging folder of another account's, holding a file: never entered.
  write_file(ws + "/staging/theirs/payload.blob", "theirs");
  // The folder itself and all below it go to the other account, so the clean-up has to stop at
  // /staging and not only at the file inside.
  for (const char* owned : {"/staging/theirs/payload.blob", "/staging/theirs", "/staging"}) {
    ASSERT_EQ(::chown((ws + owned).c_str(), 4242, 4242), 0);
  }
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
  // The folders are opened anew, since the removing and checking take place at opening. The
  // non-empty foreign folder survives that, and the clean-up then reports it as an error.
  auto cleaned = clean_stale_workspace(state, UpdateFolders::open(game));
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().code, "UPDATE_PLAN_PREPARATION_FAILED");
  EXPECT_EQ(cleaned.error().message.rfind(
                "The launcher could not empty its updater workspace before the repair. ", 0),
            0u)
      << cleaned.error().message;
  // The file keeps its content: the refusal comes without anything in the foreign folder being
  // touched.
  EXPECT_EQ(read_file(ws + "/staging/theirs/payload.blob"), "theirs");
}

// A small plan that agrees with itself: one repair action of 10 bytes, and pending repairs set to
// match. The tag tests also depend on its release version and publication time, so changing either
// here affects them.
ClientUpdatePlanOutput sample_plan() {
  ClientUpdatePlanOutput plan;
  plan.channel_state.channel = "live";
  plan.manifest.release_version = "1.2.3";
  plan.manifest.published_at = {1735689600, 0};
  plan.summary = {3, 2, 1, 0, 0, 10};
  ClientUpdateRepairActionOutput a;
  a.path = "data/x.pak";
  a.expected_size = 10;
  a.expected_blake3 = std::string(64, 'a');
  plan.repair_actions = {a};
  plan.has_pending_repairs = true;
  return plan;
}

TEST(PreparedPlanFile, RoundTripAndRefusals) {
  TempDir dir;
  ClientUpdatePlanOutput plan = sample_plan();
  // 1000 seconds and 500000000 ns after the epoch is 16 minutes 40.5 seconds, which the file
  // writes as 00:16:40.500 with a "Z", unlike the "+00:00" of the log.
  ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan, {1000, 500000000}));
  std::string text = read_file(dir.file("prepared-plan.json"));
  // The search starts at 2 to pass the line break after the opening brace, so the text compared is
  // the first two lines. This fixes the indentation and puts the schema version first.
  EXPECT_EQ(text.substr(0, text.find('\n', 2) + 1),
            "{\n  \"schemaVersion\": \"pelmo-ruvo-prepared-client-update.v1\",\n");
  EXPECT_NE(text.find("\"preparedAt\": \"1970-01-01T00:16:40.500Z\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(load_prepared_plan(folder_at(dir.path())), plan);

  // An empty file, a null, a whole plan whose schema version differs only by a capital V, and the
  // right version without a plan. The version is therefore compared exactly, and each case counts
  // as no plan.
  const std::vector<std::string> refused = {
      "",
      "null",
      R"({"schemaVersion":"pelmo-ruvo-prepared-client-update.V1","preparedAt":"2025-01-01T00:00:00Z","plan":)" +
          json::to_json(plan) + "}",
      R"({"schemaVersion":"pelmo-ruvo-prepared-client-update.v1","preparedAt":"2025-01-01T00:00:00Z"})",
  };
  for (const std::string& content : refused) {
    TempDir other;
    write_file(other.file("prepared-plan.json"), content);
    EXPECT_FALSE(load_prepared_plan(folder_at(other.path()))) << content;
  }
}

TEST(PreparedPlanFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  ClientUpdatePlanOutput plan = sample_plan();
  ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan));
  // The plan is first written under this temporary name. A folder in its place makes that write
  // fail, for root as well, where taking away write access would not.
  fs::create_directories(dir.file("prepared-plan.json.tmp"));
  ClientUpdatePlanOutput other = plan;
  // Makes the two plans differ, so that the last check can tell the old file from the new one.
  other.summary.expected_files = 99;
  auto saved = save_prepared_plan(folder_at(dir.path()), other);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "UPDATE_PLAN_PREPARATION_FAILED");
  EXPECT_EQ(saved.error().message.rfind(
                "The launcher could not write its prepared verification cache to '" +
                    dir.file("prepared-plan.json.tmp") + "': ",
                0),
            0u)
      << saved.error().message;
  EXPECT_EQ(load_prepared_plan(folder_at(dir.path())), plan);
}

// What a restart keeps the manifest's tag for: the manifest read back from
// prepared-plan.json must be the very record the reply was decoded into.
TEST(PreparedPlanFile, TheStoredManifestIsTheRecordTheReplyWasDecodedInto) {
  // The reply gathers values that are easily changed on the way: seven digits of a second with an
  // offset from UTC, the largest 64-bit size, which a double could not hold exactly, a backslash
  // in a path, escaped characters including a surrogate pair, and empty texts.
  const std::string reply =
      R"({"schemaVersion":"1","channel":"live","releaseVersion":"2.0.0-rc.1",)"
      R"("publishedAt":"2025-03-04T05:06:07.1234567+02:00","minimumLauncherVersion":null,)"
      R"("hashAlgorithm":"blake3","downloadBaseUrl":"http://127.0.0.1:1/blobs/",)"
      R"("repairIfMissingPaths":["Config/USER.ini"],"releaseNotes":["caf\u00e9 \"quoted\"\n"],)"
      R"("files":[{"path":"Data\\M\u00fcller/\ud83d\ude00.pak","size":18446744073709551615,)"
      R"("blake3":"ab","blobPath":"b/ab","policy":"critical"},)"
      R"({"path":"a","size":0,"blake3":"","blobPath":"","policy":"optional"}],)"
      R"("signature":{"algorithm":"ed25519","keyId":"k","signature":"s=="}})";
  auto decoded = json::from_text<UpdateManifestOutput>(reply);
  ASSERT_TRUE(decoded);
  // The optional version is tried both absent and set, so that a missing value does not come back
  // as an empty text.
  for (auto minimum : {std::optional<std::string>(), std::optional<std::string>("1.0")}) {
    TempDir dir;
    ClientUpdatePlanOutput plan = sample_plan();
    plan.manifest = *decoded;
    plan.manifest.minimum_launcher_version = minimum;
    ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan));
    auto loaded = load_prepared_plan(folder_at(dir.path()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->manifest, plan.manifest);
  }
}

TEST(PreparedPlanFile, TheManifestTagFileFollowsThePlanFile) {
  TempDir dir;
  ClientUpdatePlanOutput plan = sample_plan();
  std::string tag_file = dir.file("prepared-plan-manifest-tag.json");
  // The tag is stored with its quotation marks, which belong to an HTTP entity tag; without them
  // it would not be the same tag.
  ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan, UtcDateTime::now(), "\"release-7\""));
  auto tag = load_prepared_plan_manifest_tag(folder_at(dir.path()));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->manifest_tag, "\"release-7\"");
  EXPECT_TRUE(manifest_tag_fits(*tag, plan));

  // Another release's plan does not take the tag; nor does one saved
  // without a tag, which removes the file.
  ClientUpdatePlanOutput other = plan;
  // The release version alone is changed. That is enough for the tag not to fit, so a tag cannot
  // be used with the manifest of another release.
  other.manifest.release_version = "1.2.4";
  EXPECT_FALSE(manifest_tag_fits(*tag, other));
  ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan));
  EXPECT_FALSE(fs::exists(tag_file));

  // A plan that could not be written leaves no tag behind for the old one.
  ASSERT_TRUE(save_prepared_plan(folder_at(dir.path()), plan, UtcDateTime::now(), "\"release-7\""));
  fs::create_directories(dir.file("prepared-plan.json.tmp"));
  // The old plan stays but its tag goes, so neither the old tag nor "release-8" can end up beside
  // a plan that it was not saved with.
  ASSERT_FALSE(
      save_prepared_plan(folder_at(dir.path()), other, UtcDateTime::now(), "\"release-8\""));
  EXPECT_FALSE(fs::exists(tag_file));
  EXPECT_EQ(load_prepared_plan(folder_at(dir.path())), plan);
}

TEST(PreparedPlanFile, ADamagedManifestTagFileIsNoTag) {
  // The later cases are well-formed JSON with one thing wrong each: no signature, an empty tag, a
  // tag with a line break, which cannot stand in one HTTP header value, and a number in place of a
  // text.
  const std::vector<std::string> refused = {
      "",
      "{",
      "null",
      R"({"manifestTag":"\"t\""})",
      R"({"manifestTag":"","manifestSignature":"live:1.2.3:1735689600:"})",
      R"({"manifestTag":"\"t\"\r\nX-Other: 1","manifestSignature":"live:1.2.3:1735689600:"})",
      R"({"manifestTag":7,"manifestSignature":"live:1.2.3:1735689600:"})",
  };
  for (const std::string& content : refused) {
    TempDir dir;
    write_file(dir.file("prepared-plan-manifest-tag.json"), content);
    EXPECT_FALSE(load_prepared_plan_manifest_tag(folder_at(dir.path()))) << content;
  }
  TempDir dir;
  // The counterpart to the refusals: the same file name with a whole document is accepted, here
  // with a weak tag, whose W/ prefix stands outside the quotation marks.
  write_file(dir.file("prepared-plan-manifest-tag.json"),
             json::to_json(PreparedPlanManifestTagDocument{
                 "W/\"t\"", manifest_signature_key(sample_plan().manifest)}));
  auto tag = load_prepared_plan_manifest_tag(folder_at(dir.path()));
  ASSERT_TRUE(tag);
  EXPECT_TRUE(manifest_tag_fits(*tag, sample_plan()));
}

}  // namespace
}  // namespace pelmo::updater
