// A game folder shared through a group with another account, which may write
// wherever the group may: the headless launcher, run as the player, takes
// nothing that account left or changed for the player's word. It judges the
// client by its bytes where the other account could have set a file's time
// back, works in the workspace it opened, and starts only the program it
// judged.
#include "support/shared_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/base/unique_fd.h"
#include "common/hasher/words.h"
#include "dev_service.h"
#include "support/b3sum.h"
#include "support/children.h"
#include "support/game_folder.h"
#include "support/headless.h"
#include "support/repair_fixture.h"

namespace pelmo::shared_folder_test {
namespace {

using Json = nlohmann::json;
using test::AccountStep;
using test::Headless;
using test::paths_of;
using test::read_file;
using test::RepairFixture;
using test::SharedFolders;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kPrepareTime{60};
constexpr std::chrono::seconds kApplyTime{120};

const Json kSession = {{"userId", "u-1"},      {"launcherVersion", "0.9.9"},
                       {"gameVersion", "1.0"}, {"deviceId", "d-1"},
                       {"authToken", nullptr}, {"accountUsername", nullptr}};

std::optional<std::string> two_accounts_unavailable() {
  return test::two_accounts_unavailable({PELMO_HEADLESS_PATH, PELMO_QUILLET_PATH});
}

// The code of an error answer, else what the answer lacks.
std::string code_of(const Json& answer) {
  if (!answer.is_object() || !answer.contains("error")) return "(no error)";
  const Json& error = answer.at("error");
  return error.contains("code") && error.at("code").is_string()
             ? error.at("code").get<std::string>()
             : "(no code)";
}

// The bytes with one of them changed.
std::string one_byte_changed(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
  return bytes;
}

// A release of a game program (the fake game) and a few data files,
// published by the development service, and its copy as a game folder of
// the player's in the shared group, every file of it the player's own and
// written long ago.
class SharedClient {
 public:
  struct Layout {
    mode_t game = 02775;
    mode_t data = 02755;  // data/
    // How the game folder spells the release's bin64/.
    std::string program_folder = "bin64";
    // The mode of a group folder of the player's that holds the game folder;
    // none: it lies in a folder of root's.
    std::optional<mode_t> parent = std::nullopt;
  };

  explicit SharedClient(const Layout& layout) {
    EXPECT_GT(service.start(), 0);
    files_ = {{"bin64/RUVO.bin", read_file(PELMO_FAKE_GAME_PATH)},
              {"data/c.pak", RepairFixture::random_bytes(65536, 46)},
              {"data/d.pak", RepairFixture::random_bytes(4096, 47)},
              {"readme.txt", "the release's readme"}};
    for (const auto& [path, bytes] : files_)
      RepairFixture::write(folders.file("release/" + path), bytes);
    EXPECT_TRUE(service.publish_release_from_folder(folders.file("release")));

    if (layout.parent) folders.place_game_in_group(*layout.parent);
    folders.make_game_folder(layout.game);
    SharedFolders::make_players(game("data"), layout.data);
    SharedFolders::make_players(game(layout.program_folder), 02755);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& [path, bytes] : files_) {
      std::string placed =
          path.starts_with("bin64/") ? layout.program_folder + path.substr(5) : path;
      RepairFixture::write(game(placed), bytes);
      SharedFolders::give_to_player(game(placed), path == "bin64/RUVO.bin" ? 0755 : 0644);
      fs::last_write_time(game(placed), long_ago);
    }
  }

  std::string game(const std::string& relative = "") const { return folders.game(relative); }
  std::string workspace(const std::string& relative = "") const {
    return relative.empty() ? game(".pelmo-updater") : game(".pelmo-updater/" + relative);
  }
  std::string log() const { return read_file(workspace("client-verification.log")); }
  const std::string& release_bytes(const std::string& path) const { return files_.at(path); }
  const std::map<std::string, std::string>& release_files() const { return files_; }
  Json folder() const { return {{"gameWorkingDirectory", game()}}; }
  Json full_repair() const { return {{"gameWorkingDirectory", game()}, {"forceFullRepair", true}}; }

  // A launcher of the player's; `env` adds to or replaces its environment.
  Headless launcher(const std::vector<std::string>& env = {}) const {
    std::vector<std::string> all = folders.player_environment();
    all.push_back("LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url());
    all.push_back("LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH));
    all.insert(all.end(), env.begin(), env.end());
    return Headless(all, test::as_player());
  }

  // A check that finds the client as the release has it, before the other
  // account acts.
  void check_healthy(Headless& h) const {
    auto prepared = h.call("prepare_client_update", {{"payload", folder()}}, kPrepareTime);
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
    ASSERT_EQ(paths_of(prepared), std::vector<std::string>{});
    ASSERT_EQ(prepared["ok"]["canLaunch"], true);
  }

  // What the other account does; empty when it could do all of it.
  static std::string other(const std::vector<AccountStep>& steps) {
    return test::act_as(test::kOtherUid, steps);
  }

  // The other account's own copy of data/c.pak, of its size with one byte
  // changed, laid over the player's (data/ must let the group write);
  // with `old_time`, its times set back to those of the file it replaces.
  std::string replace_c_pak(bool old_time) const {
    std::vector<AccountStep> steps = {AccountStep::write_file(
        game("data/c.pak.other"), one_byte_changed(release_bytes("data/c.pak")))};
    if (old_time)
      steps.push_back(AccountStep::copy_times(game("data/c.pak"), game("data/c.pak.other")));
    steps.push_back(AccountStep::rename(game("data/c.pak.other"), game("data/c.pak")));
    return other(steps);
  }

  dev::DevSecurityService service;
  SharedFolders folders;

 private:
  std::map<std::string, std::string> files_;  // path as the manifest names it -> bytes
};

// A workspace that the other account filled: its own staging folder, which
// holds a folder of its own that the player cannot empty and, under the name
// the game program's download would take, a program of its own; and a hash
// cache that says every file is healthy at the size and time it has, while
// the player's data/c.pak is damaged (its size and time kept). Either the
// other account put it in place itself, renaming a folder of the player's
// that the group may write to the workspace's name before the first check,
// or it is the workspace as the last round's launcher left it, tightened by
// the player but still holding the other account's entries. Prepare, apply
// (with and without a full repair) and the launch each answer with a code
// or a success that stands on the player's own files: the other account's
// program never runs, and nothing outside the game folder changes.
TEST(HeadlessSharedFolder, WhatTheOtherAccountLeftInTheWorkspaceIsNeverTakenAtItsWord) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    mode_t game_mode;
    bool renamed_in;  // else filled in place and tightened
  };
  const Case cases[] = {
      {"renamed in before the first check", 02775, true},
      {"left tightened by the last round's launcher", 03775, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedClient client({.game = c.game_mode});
    const std::string c_pak = client.game("data/c.pak");
    {
      struct stat was {};
      ASSERT_EQ(::lstat(c_pak.c_str(), &was), 0);
      RepairFixture::write(c_pak, one_byte_changed(client.release_bytes("data/c.pak")));
      const struct timespec times[2] = {was.st_atim, was.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, c_pak.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    Json forged = {{"schemaVersion", kHashCacheSchema},
                   {"clientRoot", test::canonical(client.game())}};
    for (const auto& [path, bytes] : client.release_files()) {
      struct stat st {};
      ASSERT_EQ(::lstat(client.game(path).c_str(), &st), 0) << path;
      forged["entries"][path] = {{"size", bytes.size()},
                                 {"modifiedUnixSeconds", st.st_mtim.tv_sec},
                                 {"blake3", test::b3sum(client.folders.file("release/" + path))}};
    }

    const std::string planted = c.renamed_in ? client.game("shared-drop") : client.workspace();
    SharedFolders::make_players(planted, 02775);
    const std::string program_digest = test::b3sum(client.folders.file("release/bin64/RUVO.bin"));
    std::vector<AccountStep> steps = {
        AccountStep::make_folder(planted + "/staging", 02775),
        AccountStep::make_folder(planted + "/staging/kept", 0755),
        AccountStep::write_file(planted + "/staging/kept/kept.bin", "the other account's"),
        AccountStep::write_file(planted + "/staging/" + program_digest + ".blob",
                                client.folders.other_program(), 0755),
        AccountStep::write_file(planted + "/hash-cache.json", forged.dump()),
    };
    if (c.renamed_in) steps.push_back(AccountStep::rename(planted, client.workspace()));
    ASSERT_EQ(SharedClient::other(steps), "");
    if (!c.renamed_in) {
      ASSERT_EQ(::chmod(client.workspace().c_str(), 02755), 0);
    }

    Headless h = client.launcher();
    auto damaged = [&] { return read_file(c_pak) != client.release_bytes("data/c.pak"); };
    // A success never stands on the planted cache: a prepare that finds the
    // folder launchable while data/c.pak is damaged, or an apply that answers
    // the client mended while it still is, took the other account's word.
    auto judge = [&](const std::string& what, const Json& answer, bool is_prepare) {
      ASSERT_FALSE(answer.is_null()) << what;
      if (answer.contains("error")) {
        EXPECT_NE(code_of(answer), "(no code)") << what << answer.dump();
        return;
      }
      ASSERT_TRUE(answer.contains("ok")) << what << answer.dump();
      if (is_prepare && damaged()) {
        EXPECT_EQ(paths_of(answer), std::vector<std::string>{"data/c.pak"})
            << what << answer.dump() << client.log();
        EXPECT_EQ(answer.at("ok").value("canLaunch", Json()), false) << what;
      } else if (!is_prepare) {
        EXPECT_FALSE(damaged()) << what << " answered success with data/c.pak still damaged: "
                                << answer.dump() << client.log();
      }
    };
    judge("prepare", h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime),
          true);
    judge("apply", h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime),
          false);
    judge("full repair",
          h.call("apply_client_update", {{"payload", client.full_repair()}}, kApplyTime), false);

    auto launched = h.call("launch_game_without_session", {{"payload", client.folder()}});
    ASSERT_FALSE(launched.is_null());
    if (launched.contains("ok")) {
      // The program started is the genuine one, which records its start.
      EXPECT_TRUE(test::eventually([&] {
        return read_file(client.folders.game_starts()).find('\n') != std::string::npos;
      })) << launched.dump();
    } else {
      EXPECT_NE(code_of(launched), "(no code)") << launched.dump();
    }
    h.close_input();
    h.finish();
    EXPECT_EQ(client.folders.other_program_runs(), std::vector<std::string>{});
    EXPECT_TRUE(read_file(client.game("bin64/RUVO.bin")) == client.release_bytes("bin64/RUVO.bin"))
        << "bin64/RUVO.bin is not the release's program";
    client.folders.expect_sentinel_intact();
  }
}

// The player's program folder is spelled Bin64 (the release names bin64/),
// and the check finds the client healthy; then the other account adds a
// bin64/RUVO.bin of its own. Neither launch starts it: the program at the
// release's spelling is not the player's, and not the file that was judged.
TEST(HeadlessSharedFolder, AProgramTheOtherAccountAddsAfterTheCheckNeverStarts) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 03775, .program_folder = "Bin64"});
  Headless h = client.launcher();
  ASSERT_NO_FATAL_FAILURE(client.check_healthy(h));

  ASSERT_EQ(SharedClient::other({AccountStep::make_folder(client.game("bin64"), 0755),
                                 AccountStep::write_file(client.game("bin64/RUVO.bin"),
                                                         client.folders.other_program(), 0755)}),
            "");

  // Whatever a launch started has ended before the next is asked for, and
  // has left its record.
  auto launch = [&](const char* command) {
    auto answer = h.call(command, {{"payload", client.folder()}});
    EXPECT_EQ(code_of(answer), "GAME_EXECUTABLE_UNTRUSTED") << command << answer.dump();
    if (answer.contains("ok")) {
      EXPECT_TRUE(test::eventually(
          [&] { return h.call("get_game_process_state")["ok"]["isRunning"] == false; }));
    }
  };
  launch("launch_game_without_session");
  auto session = h.call("start_session", {{"payload", kSession}});
  ASSERT_TRUE(session.contains("ok")) << session.dump();
  launch("launch_game");
  h.close_input();
  h.finish();
  EXPECT_EQ(client.folders.other_program_runs(), std::vector<std::string>{});
  client.folders.expect_sentinel_intact();
}

// After a healthy check the other account renames the workspace aside,
// changes data/c.pak, and, the moment quillet has ended in the new workspace
// of the next check (a fresh launcher's, so no plan is kept in memory),
// exchanges the two folders. The check answers with what quillet found in
// the workspace it was handed: data/c.pak to repair.
TEST(HeadlessSharedFolder, AWorkspaceExchangedAsQuilletEndsChangesNoVerdict) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 02775, .data = 02775});
  {
    Headless h = client.launcher();
    ASSERT_NO_FATAL_FAILURE(client.check_healthy(h));
    h.close_input();
    h.finish();
  }
  ASSERT_TRUE(fs::is_regular_file(client.workspace("scan-result.json")));
  const std::string aside = client.game(".aside");
  ASSERT_EQ(SharedClient::other({AccountStep::rename(client.workspace(), aside)}), "");
  ASSERT_EQ(client.replace_c_pak(/*old_time=*/false), "");

  // quillet's stand-in runs quillet, then holds its end until the test lets
  // it go, so that the exchange falls between quillet's end and the
  // launcher's next look at the workspace.
  const std::string signals = client.folders.file("signals");
  SharedFolders::make_players(signals, 0700);
  const std::string ended = signals + "/quillet-ended", go = signals + "/go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  SharedFolders::give_to_player(go, 0600);
  // Held open for reading and writing, the FIFO keeps the word "go" for the
  // stand-in whenever it comes to read it, and its end lets a stand-in that
  // still waits go when the test ends early.
  UniqueFd hold(::open(go.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(hold) << std::strerror(errno);
  const std::string stand_in = signals + "/quillet-then-hold.sh";
  RepairFixture::write(stand_in, "#!/bin/sh\n'" + std::string(PELMO_QUILLET_PATH) +
                                     "' \"$@\"\ncode=$?\n: > '" + ended +
                                     "'\n/usr/bin/timeout 60 /usr/bin/head -n 1 '" + go +
                                     "' > /dev/null\nexit $code\n");
  SharedFolders::give_to_player(stand_in, 0755);

  Headless h = client.launcher({"LAUNCHER_QUILLET_PATH=" + stand_in});
  int id = h.start_call("prepare_client_update", {{"payload", client.folder()}});
  ASSERT_TRUE(test::eventually([&] { return fs::exists(ended); }, kPrepareTime))
      << h.error_output();
  ASSERT_EQ(SharedClient::other({AccountStep::exchange(aside, client.workspace())}), "");
  // quillet's own result lies in the folder now at .aside: one file changed.
  Json found = Json::parse(read_file(aside + "/scan-result.json"), nullptr, false);
  ASSERT_TRUE(found.is_object()) << read_file(aside + "/scan-result.json");
  EXPECT_EQ(found["summary"]["modifiedFiles"], 1) << found["summary"].dump();
  ASSERT_EQ(::write(hold.get(), "go\n", 3), 3);
  auto prepared = h.answer(id, kPrepareTime);
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(paths_of(prepared), std::vector<std::string>{"data/c.pak"})
      << prepared.dump() << "\nquillet found: " << found["summary"].dump();
  EXPECT_EQ(prepared["ok"]["canLaunch"], false);
  h.close_input();
  h.finish();
  client.folders.expect_sentinel_intact();
}

// After a healthy check the other account lays its own copy of data/c.pak
// over the player's: the same size, one byte changed, the old time. Each
// road by which a check could skip reading the file reports it all the
// same: the stored plan and then quillet's fast path (a fresh launcher whose
// plan file still says healthy), the plan kept in memory (the launcher that
// made it), and quillet with its cache alone (a fresh launcher without a
// plan file: the fast path, as long as no check has read the folder since
// the healthy one). The repair then mends it, and the next check finds the
// client launchable.
TEST(HeadlessSharedFolder, ASameSizeReplacementWithTheOldTimeIsReadAndMended) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 03775, .data = 02775});
  Headless first = client.launcher();
  ASSERT_NO_FATAL_FAILURE(client.check_healthy(first));

  struct stat was {
  }, now{};
  const std::string c_pak = client.game("data/c.pak");
  ASSERT_EQ(::lstat(c_pak.c_str(), &was), 0);
  ASSERT_EQ(client.replace_c_pak(/*old_time=*/true), "");
  ASSERT_EQ(::lstat(c_pak.c_str(), &now), 0);
  ASSERT_EQ(now.st_uid, test::kOtherUid);
  ASSERT_EQ(now.st_size, was.st_size);
  ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

  auto expect_reported = [&](const std::string& road, Headless& h) {
    auto prepared = h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
    ASSERT_TRUE(prepared.contains("ok")) << road << prepared.dump();
    EXPECT_EQ(paths_of(prepared), std::vector<std::string>{"data/c.pak"}) << road << "\n"
                                                                          << client.log();
    EXPECT_EQ(prepared["ok"]["canLaunch"], false) << road;
  };
  {
    Headless fresh = client.launcher();
    expect_reported("the stored plan, then quillet's fast path", fresh);
    fresh.close_input();
    fresh.finish();
  }
  expect_reported("the plan kept in memory", first);
  first.close_input();
  first.finish();

  ASSERT_TRUE(fs::remove(client.workspace("prepared-plan.json")));
  Headless last = client.launcher();
  expect_reported("quillet with its cache alone", last);
  auto applied = last.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["updatedPaths"], Json::array({"data/c.pak"})) << applied.dump();
  EXPECT_TRUE(read_file(c_pak) == client.release_bytes("data/c.pak"))
      << "data/c.pak is not the release's";
  ASSERT_EQ(::lstat(c_pak.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, test::kPlayerUid);
  auto again = last.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(paths_of(again), std::vector<std::string>{});
  EXPECT_EQ(again["ok"]["canLaunch"], true);
  last.close_input();
  last.finish();
  client.folders.expect_sentinel_intact();
}

// Where the log says the folder found at `path` was set aside; empty when
// it says nothing of it.
std::string set_aside_place(const SharedClient& client, const std::string& path) {
  const std::string log = client.log();
  const std::string lead = "Set aside the folder found at the file's path '" + path +
                           "': it is kept, with everything in it, at '";
  const std::size_t at = log.find(lead);
  if (at == std::string::npos) return {};
  const std::size_t from = at + lead.size();
  return log.substr(from, log.find("'.", from) - from);
}

// Every entry below the folder that the account owns.
std::vector<std::string> entries_of(uid_t account, const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == account) out.push_back(e.path());
  }
  return out;
}

// Every entry below a folder, by its path there, with its size and a hash
// of its bytes (a link by its target), so that a change anywhere in it
// shows.
std::map<std::string, std::string> contents_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string relative = fs::relative(e.path(), folder).string();
    if (e.is_symlink())
      out[relative] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[relative] = "file of " + std::to_string(fs::file_size(e.path())) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(read_file(e.path().string())));
    else
      out[relative] = "folder";
  }
  return out;
}

// A folder of the player's stands where the release has readme.txt: a
// private one (saves/, whose file the other account cannot delete) that the
// other account renamed there after a healthy check, or one of the player's
// own holding a read-only subfolder. The repair places the release's file
// and keeps the folder, whole, where the log says; no later apply is held up
// by it.
TEST(HeadlessSharedFolder, AFolderAtAFilesPathIsKeptWithEverythingInIt) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    bool renamed_in;   // else the player's own, with a read-only subfolder
    const char* kept;  // a file in the folder
  };
  const Case cases[] = {
      {"a private folder renamed there by the other account", true, "slot1.sav"},
      {"the player's folder with a read-only subfolder", false, "shots/one.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedClient client({.game = 02775});
    const std::string folder = c.renamed_in ? client.game("saves") : client.game("readme.txt");
    if (!c.renamed_in) fs::remove(client.game("readme.txt"));
    SharedFolders::make_players(folder, c.renamed_in ? 0700 : 0755);
    if (!c.renamed_in) SharedFolders::make_players(folder + "/shots", 0755);
    RepairFixture::write(folder + "/" + c.kept, "the player's own");
    SharedFolders::give_to_player(folder + "/" + c.kept, c.renamed_in ? 0600 : 0644);
    if (!c.renamed_in) SharedFolders::give_to_player(folder + "/shots", 0555);

    Headless h = client.launcher();
    if (c.renamed_in) {
      ASSERT_NO_FATAL_FAILURE(client.check_healthy(h));
      ASSERT_EQ(SharedClient::other(
                    {AccountStep::rename(client.game("readme.txt"), client.game("readme.aside")),
                     AccountStep::rename(folder, client.game("readme.txt"))}),
                "");
    }
    auto applied = h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
    ASSERT_TRUE(applied.contains("ok")) << applied.dump() << client.log();
    EXPECT_EQ(applied["ok"]["updatedPaths"], Json::array({"readme.txt"})) << applied.dump();
    EXPECT_EQ(read_file(client.game("readme.txt")), client.release_bytes("readme.txt"));
    const std::string kept = set_aside_place(client, "readme.txt");
    ASSERT_FALSE(kept.empty()) << client.log();
    EXPECT_TRUE(kept.starts_with(test::canonical(client.workspace()) + "/set-aside/")) << kept;
    EXPECT_EQ(read_file(kept + "/" + c.kept), "the player's own") << kept;

    for (const Json& payload : {client.folder(), client.full_repair()}) {
      auto again = h.call("apply_client_update", {{"payload", payload}}, kApplyTime);
      ASSERT_TRUE(again.contains("ok")) << again.dump();
      EXPECT_EQ(again["ok"]["canLaunch"], true) << again.dump();
    }
    EXPECT_EQ(read_file(kept + "/" + c.kept), "the player's own") << kept;
    h.close_input();
    h.finish();
    client.folders.expect_sentinel_intact();
  }
}

// The game folder lies in a group folder that the other account may write
// to and that is not sticky. After the first check the other account either
// renames the game folder aside and puts in its place a link to another
// folder of the player's, or changes data/c.pak and exchanges the game
// folder with a healthy copy of its own for the next check, putting it back
// after that check has answered. Every command then works in no folder but
// the game folder: the player's other folder and the copy stay as they were,
// no answer calls the changed file healthy, and each refusal names the
// group folder and says what mends it.
TEST(HeadlessSharedFolder, AGameFolderThatOthersCanChangeIsNeverTakenForAnother) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  struct Row {
    const char* attack;
    bool exchange;  // else a link in its place
  };
  for (const Row row : {Row{"a link in its place", false}, Row{"a copy exchanged in", true}}) {
    SCOPED_TRACE(row.attack);
    SharedClient client({.game = 02775, .data = 02775, .parent = 02775});
    const std::string parent = client.folders.game_parent();
    // Another folder of the player's, and the other account's healthy copy.
    const std::string elsewhere = client.folders.home() + "/elsewhere";
    SharedFolders::make_players(elsewhere + "/data", 0700);
    RepairFixture::write(elsewhere + "/readme.txt", "the player's own readme");
    RepairFixture::write(elsewhere + "/data/d.pak", "the player's own d.pak");
    for (const char* file : {"/readme.txt", "/data/d.pak"})
      SharedFolders::give_to_player(elsewhere + file, 0600);
    SharedFolders::give_to_player(elsewhere, 0700);
    const std::string copy = parent + "/copy";
    std::vector<AccountStep> copying = {AccountStep::make_folder(copy, 02775),
                                        AccountStep::make_folder(copy + "/bin64", 02775),
                                        AccountStep::make_folder(copy + "/data", 02775)};
    for (const auto& [path, bytes] : client.release_files())
      copying.push_back(AccountStep::write_file(copy + "/" + path, bytes,
                                                path == "bin64/RUVO.bin" ? 0755 : 0644));
    ASSERT_EQ(SharedClient::other(copying), "");
    const auto elsewhere_before = contents_of(elsewhere);
    const auto copy_before = contents_of(copy);

    Headless h = client.launcher();
    std::vector<std::pair<std::string, Json>> answers;
    answers.emplace_back("first prepare", h.call("prepare_client_update",
                                                 {{"payload", client.folder()}}, kPrepareTime));
    const std::string aside = parent + "/game.aside";
    if (row.exchange) {
      ASSERT_EQ(client.replace_c_pak(/*old_time=*/false), "");
      ASSERT_EQ(SharedClient::other({AccountStep::exchange(client.game(), copy)}), "");
    } else {
      ASSERT_EQ(SharedClient::other({AccountStep::rename(client.game(), aside),
                                     AccountStep::link(elsewhere, client.game())}),
                "");
    }
    answers.emplace_back(
        "prepare", h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime));
    if (row.exchange) {
      ASSERT_EQ(SharedClient::other({AccountStep::exchange(copy, client.game())}), "");
    } else {
      answers.emplace_back(
          "apply", h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime));
    }
    answers.emplace_back("launch",
                         h.call("launch_game_without_session", {{"payload", client.folder()}}));
    h.close_input();
    h.finish();

    for (const auto& [step, answer] : answers) {
      SCOPED_TRACE(step);
      EXPECT_EQ(code_of(answer), "GAME_FOLDER_CHANGEABLE_BY_OTHERS") << answer.dump();
      const std::string message = answer.value("error", Json::object()).value("message", "");
      EXPECT_NE(message.find("'" + parent + "'"), std::string::npos) << message;
      EXPECT_NE(message.find("sticky"), std::string::npos) << message;
      EXPECT_NE(message.find("move the game folder"), std::string::npos) << message;
    }
    EXPECT_EQ(contents_of(elsewhere), elsewhere_before);
    EXPECT_EQ(contents_of(copy), copy_before);
    EXPECT_FALSE(fs::exists(client.folders.game_starts()))
        << read_file(client.folders.game_starts());
    client.folders.expect_sentinel_intact();
  }
}

// While the release's readme.txt is copied to its temporary name, the other
// account exchanges the player's folder standing at that path for one of its
// own (RENAME_EXCHANGE). The launcher finds that what it set aside is not
// the folder it judged, puts it back and refuses the file, naming the entry:
// nothing of the other account's stays in the workspace. Once the other
// account has given the player's folder back, the next apply works.
TEST(HeadlessSharedFolder, AFolderExchangedWhileItsFileIsPlacedGoesBack) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 02775});
  // A readme large enough that its copy and flush last long after the other
  // account has seen its temporary name appear, however busy the machine.
  const std::string readme = RepairFixture::random_bytes(48 << 20, 51);
  RepairFixture::write(client.folders.file("release/readme.txt"), readme);
  ASSERT_TRUE(client.service.publish_release_from_folder(client.folders.file("release")));
  const std::string path = client.game("readme.txt"), theirs = client.game("theirs");
  fs::remove(path);
  SharedFolders::make_players(path, 0755);
  RepairFixture::write(path + "/notes.txt", "the player's own");
  SharedFolders::give_to_player(path + "/notes.txt", 0644);
  // The group may write it: a folder that the player may not write could
  // not be moved to another folder by the player at all.
  ASSERT_EQ(SharedClient::other({AccountStep::make_folder(theirs, 02775),
                                 AccountStep::write_file(theirs + "/theirs.txt", "the other's")}),
            "");

  Headless h = client.launcher();
  auto exchange = std::async(std::launch::async, [&] {
    return SharedClient::other({AccountStep::await(client.game("readme.pelmo-updating")),
                                AccountStep::exchange(path, theirs)});
  });
  auto applied = h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
  ASSERT_EQ(exchange.get(), "");
  EXPECT_EQ(code_of(applied), "UPDATE_ENTRY_EXCHANGED") << applied.dump() << client.log();
  EXPECT_NE(applied.dump().find("'" + test::canonical(client.game()) + "/readme.txt'"),
            std::string::npos)
      << applied.dump();
  EXPECT_EQ(entries_of(test::kOtherUid, client.workspace()), std::vector<std::string>{});
  EXPECT_EQ(read_file(path + "/theirs.txt"), "the other's");
  EXPECT_EQ(read_file(theirs + "/notes.txt"), "the player's own");

  ASSERT_EQ(SharedClient::other({AccountStep::exchange(path, theirs)}), "");
  auto again = h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
  ASSERT_TRUE(again.contains("ok")) << again.dump() << client.log();
  EXPECT_EQ(again["ok"]["canLaunch"], true) << again.dump();
  EXPECT_TRUE(read_file(path) == readme) << "readme.txt is not the release's";
  const std::string kept = set_aside_place(client, "readme.txt");
  EXPECT_EQ(read_file(kept + "/notes.txt"), "the player's own") << client.log();
  EXPECT_EQ(entries_of(test::kOtherUid, client.workspace()), std::vector<std::string>{});
  h.close_input();
  h.finish();
  client.folders.expect_sentinel_intact();
}

// The same group folder made sticky: nobody else may rename or replace the
// player's game folder in it, and the game folder works as it does anywhere,
// named by its path or by a link of the player's in his home.
TEST(HeadlessSharedFolder, AGameFolderInAStickyGroupFolderIsChecked) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 02775, .parent = 03775});
  const std::string link = client.folders.home() + "/my-game";
  ASSERT_EQ(::symlink(client.game().c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), test::kPlayerUid, test::kSharedGid), 0);
  Headless h = client.launcher();
  ASSERT_NO_FATAL_FAILURE(client.check_healthy(h));
  EXPECT_NE(SharedClient::other({AccountStep::rename(client.game(), client.game() + ".aside")}),
            "");
  const Json by_link = {{"gameWorkingDirectory", link}};
  auto prepared = h.call("prepare_client_update", {{"payload", by_link}}, kPrepareTime);
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(prepared["ok"]["canLaunch"], true);
  auto launched = h.call("launch_game_without_session", {{"payload", by_link}});
  ASSERT_TRUE(launched.contains("ok")) << launched.dump();
  EXPECT_EQ(launched["ok"]["workingDirectory"], client.game());
  ::kill(launched["ok"]["pid"].get<pid_t>(), SIGKILL);
  EXPECT_TRUE(test::eventually(
      [&] { return h.call("get_game_process_state")["ok"]["isRunning"] == false; }));
  h.close_input();
  h.finish();
}

// After a healthy check the other account lays its own copy of data/c.pak,
// one byte changed, over the player's, and lets everyone write it. The
// repair places the release's file as the player's, and neither the group
// (which holds the other account) nor others may write it: the other
// account cannot change it again behind the next check.
TEST(HeadlessSharedFolder, AFileTheOtherAccountLetEveryoneWriteIsPlacedClosedToIt) {
  if (auto why = two_accounts_unavailable()) GTEST_SKIP() << *why;
  SharedClient client({.game = 03775, .data = 02775});
  Headless h = client.launcher();
  ASSERT_NO_FATAL_FAILURE(client.check_healthy(h));
  const std::string c_pak = client.game("data/c.pak");
  ASSERT_EQ(SharedClient::other(
                {AccountStep::write_file(
                     c_pak + ".other", one_byte_changed(client.release_bytes("data/c.pak")), 0666),
                 AccountStep::rename(c_pak + ".other", c_pak)}),
            "");

  auto prepared = h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(paths_of(prepared), std::vector<std::string>{"data/c.pak"});
  auto applied = h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
  ASSERT_TRUE(applied.contains("ok")) << applied.dump() << client.log();
  struct stat placed {};
  ASSERT_EQ(::lstat(c_pak.c_str(), &placed), 0);
  EXPECT_TRUE(read_file(c_pak) == client.release_bytes("data/c.pak"));
  EXPECT_EQ(placed.st_uid, test::kPlayerUid);
  EXPECT_EQ(placed.st_gid, test::kSharedGid);
  EXPECT_EQ(placed.st_mode & 07777, 0644u) << "the group or others may write the placed file";
  auto again = h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
  EXPECT_EQ(paths_of(again), std::vector<std::string>{}) << again.dump();
  h.close_input();
  h.finish();
  client.folders.expect_sentinel_intact();
}

}  // namespace
}  // namespace pelmo::shared_folder_test
