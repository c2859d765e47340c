// Putting repaired files in place, and the update path check.
#include "updater/placing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "common/files/folder.h"
#include "platform/process.h"
#include "support/repeatedly.h"
#include "support/temp_dir.h"
#include "updater/update_folders.h"

namespace pelmo::updater {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kInvalid = "The launcher received an invalid update path.";

// One placing as the apply command makes it: the game folder and its
// workspace opened for it, the staged file in the workspace's staging folder.
Result<struct stat> place_in(const std::string& game, const StagedRepairFile& file) {
  auto folders = UpdateFolders::open(game);
  auto staging = folders.workspace().descend({"staging"}, /*create=*/false);
  if (!staging) return unexpected(update_file_error(file.path, staging.error()));
  return replace_repaired_file(folders, *staging, file);
}

Result<Unit> finalize_in(const std::string& game, const std::vector<StagedRepairFile>& placed) {
  return finalize_repaired_file(UpdateFolders::open(game), placed);
}
constexpr const char* kEmpty = "The launcher received an empty update path.";

TEST(UpdatePath, Table) {
  struct Case {
    std::string path;
    std::string expected;  // the relative path, or the error message
    bool ok;
  };
  const std::vector<Case> cases = {
      {"data/x.pak", "data/x.pak", true},
      {"data\\sub/x.pak", "data/sub/x.pak", true},
      {"//data//  x.pak  ", "data/x.pak", true},
      {" \u00a0data /\tx ", "data/x", true},
      {"a/../b", kInvalid, false},
      {"../b", kInvalid, false},
      {"./b", kInvalid, false},
      {"a/ . /b", kInvalid, false},
      {"C:x", kInvalid, false},
      {"data/c:/x", kInvalid, false},
      {std::string("da\0ta/x", 7), kInvalid, false},
      {"", kEmpty, false},
      {"   ", kEmpty, false},
      {"/\\/ \\ /", kEmpty, false},
      {"a:b", kInvalid, false},
      {"ab:c", "ab:c", true},
  };
  for (const Case& c : cases) {
    auto got = validate_update_path(c.path);
    if (c.ok) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message, c.expected) << c.path;
      EXPECT_EQ(got.error().code, "UPDATE_FILE_REPLACE_FAILED");
    }
  }
}

TEST(UpdatePath, ErrorMapping) {
  const std::string denied =
      "The launcher could not update 'a/b' because Windows denied access. Please close the game "
      "and any tools using "
      "the client folder, then try again.";
  struct Case {
    int error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {EACCES, denied},
      {EPERM, denied},
      {EBUSY, "The launcher could not update 'a/b': Device or resource busy (os error 16)"},
      {ENOSPC, "The launcher could not update 'a/b': No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    AppError e = update_file_error("a/b", c.error);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, "UPDATE_FILE_REPLACE_FAILED");
  }
}

class Placing : public ::testing::Test {
 protected:
  void SetUp() override {
    game = dir.file("game");
    workspace = game + "/.pelmo-updater";
    fs::create_directories(workspace + "/staging");
  }
  void TearDown() override { files::set_file_fault_hook(nullptr); }

  StagedRepairFile stage(const std::string& path, const std::string& content) {
    std::string staged = workspace + "/staging/" + std::to_string(counter++) + ".blob";
    write_file(staged, content);
    return {path, "", "http://x", staged, content.size()};
  }
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file kept in the workspace's set-aside folder, by its path below
  // it, with its bytes.
  std::map<std::string, std::string> set_aside_files() {
    std::map<std::string, std::string> out;
    const fs::path root = workspace + "/set-aside";
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    return out;
  }

  TempDir dir;
  std::string game;
  std::string workspace;
  int counter = 0;
};

TEST_F(Placing, NewFileAndReplacedReadOnlyFile) {
  auto fresh = stage("data/sub/new.pak", "new content");
  ASSERT_TRUE(place_in(game, fresh));
  EXPECT_EQ(read_file(game + "/data/sub/new.pak"), "new content");
  EXPECT_EQ(leftovers(game + "/data/sub"), std::vector<std::string>{"new.pak"});
  EXPECT_TRUE(fs::is_empty(workspace + "/backup/data/sub"));

  write_file(game + "/old.cfg", "old");
  ::chmod((game + "/old.cfg").c_str(), 0444);
  ASSERT_TRUE(place_in(game, stage("old.cfg", "replacement")));
  EXPECT_EQ(read_file(game + "/old.cfg"), "replacement");
  EXPECT_FALSE(fs::exists(workspace + "/backup/old.cfg"));
  // The staged file stays for other paths that share it.
  EXPECT_TRUE(fs::exists(fresh.staged_path));
  ASSERT_TRUE(finalize_in(game, {fresh}));
}

// A placed file keeps the read and execute bits of the file it replaces,
// but nobody else may write it: others never, and the group not where it is
// one that holds accounts besides the user's (here a group nobody is known
// to be in, which the game folder hands down to what is made in it).
TEST_F(Placing, APlacedFileKeepsTheModeOfTheOneItReplaces) {
  struct Case {
    const char* path;
    std::optional<mode_t> before;  // none: no file there yet
    mode_t after;
    bool in_shared_group = false;  // only where the folder's group can be made one
  };
  test::ScopedUmask umask(022);
  constexpr gid_t kGroupOfOthers = 61003;
  const bool shared_group = ::geteuid() == 0 && ::chown(game.c_str(), -1, kGroupOfOthers) == 0 &&
                            ::chmod(game.c_str(), 02755) == 0;
  const Case cases[] = {
      {"tools/run.sh", 0750, 0750},
      {"data/own.pak", 0600, 0600},
      {"data/new.pak", std::nullopt, 0644},
      {"data/open.pak", 0646, 0644},
      {"data/shared.pak", 0664, 0644, true},
      {"data/everyone.pak", 0666, 0644, true},
      // The program the launcher starts is runnable, restored or replaced.
      {"bin64/RUVO.bin", std::nullopt, 0755},
      {"bin32/RUVO.bin", 0644, 0744},
      {"Bin64/ruvo.bin", 0775, 0755, true},
  };
  for (const Case& c : cases) {
    if (c.in_shared_group && !shared_group) continue;
    std::string target = game + "/" + c.path;
    if (c.before) {
      write_file(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.before), 0);
    }
    ASSERT_TRUE(place_in(game, stage(c.path, "new"))) << c.path;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.path;
    if (shared_group) {
      EXPECT_EQ(st.st_gid, kGroupOfOthers) << c.path;
    }
  }
}

// Whatever stands at a file's path is replaced, a folder too (with what it
// holds, or empty). A folder is never deleted: it is set aside in the
// workspace under a name that says when and from which path, and the log
// names where; it goes back where it stood when the new file cannot be
// moved in.
TEST_F(Placing, AFolderAtTheFilesPathIsSetAsideAndPutBackWhenTheMoveFails) {
  struct Case {
    const char* path;
    const char* inside;  // a file in the folder, or none
    bool move_fails;
  };
  const Case cases[] = {
      {"data/c.pak", "the player's.txt", false},
      {"d.pak", nullptr, false},
      {"data/e.pak", "kept.txt", true},
  };
  for (const Case& c : cases) {
    const std::string target = game + "/" + c.path;
    fs::create_directories(target);
    if (c.inside) write_file(target + "/" + c.inside, "the player's own");
    // The four tries of the move fail; the folder's way back does not.
    int failed_moves = 0;
    files::set_file_fault_hook([&](files::FileOperation op, const std::string& path) {
      bool fail =
          c.move_fails && op == files::FileOperation::kRename && path == target && failed_moves < 4;
      failed_moves += fail ? 1 : 0;
      return fail ? ENOSPC : 0;
    });
    auto kept_before = set_aside_files();
    auto placed = place_in(game, stage(c.path, "new"));
    files::set_file_fault_hook(nullptr);
    if (c.move_fails) {
      ASSERT_FALSE(placed) << c.path;
      EXPECT_EQ(placed.error().code, "UPDATE_FILE_REPLACE_FAILED");
      EXPECT_TRUE(fs::is_directory(target)) << c.path;
      EXPECT_EQ(read_file(target + "/" + c.inside), "the player's own");
      EXPECT_EQ(set_aside_files(), kept_before) << c.path;
    } else {
      ASSERT_TRUE(placed) << c.path << ": " << placed.error().message;
      EXPECT_EQ(read_file(target), "new") << c.path;
      EXPECT_EQ(static_cast<std::uint64_t>(placed->st_size), 3u);
      EXPECT_FALSE(fs::exists(workspace + "/backup/" + c.path)) << c.path;
      EXPECT_TRUE(finalize_in(game, {{c.path, "", "", "", 3}})) << c.path;
      // The log names the folder's new place, <when>/<client path>.
      const std::string log = read_file(workspace + "/client-verification.log");
      const std::string lead = "Set aside the folder found at the file's path '" +
                               std::string(c.path) + "': it is kept, with everything in it, at '" +
                               workspace + "/set-aside/";
      const std::size_t at = log.find(lead);
      ASSERT_NE(at, std::string::npos) << log;
      const std::string kept = log.substr(at + lead.size(), log.find("'.", at) - at - lead.size());
      EXPECT_TRUE(kept.ends_with("Z/" + std::string(c.path))) << kept;
      EXPECT_TRUE(fs::is_directory(workspace + "/set-aside/" + kept)) << kept;
      if (c.inside) {
        EXPECT_EQ(read_file(workspace + "/set-aside/" + kept + "/" + c.inside), "the player's own");
      }
    }
    EXPECT_FALSE(fs::exists(fs::path(target).replace_extension("pelmo-updating"))) << c.path;
  }
}

// The inodes of every entry below the folder.
std::set<ino_t> inodes_below(const std::string& folder) {
  std::set<ino_t> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) out.insert(st.st_ino);
  }
  return out;
}

// Someone who may write the game folder exchanges (RENAME_EXCHANGE) what
// placing is about to move for an entry of its own: the folder or file at
// the target while the new file is copied, or the new file at its temporary
// name just before it is moved in. What arrived is found not to be what was
// judged, goes back, and the file is refused naming the entry: nothing of
// the intruder's stays in the workspace or at the file's path, nothing of
// it or of the player's is deleted, and the next placing works.
TEST_F(Placing, AnEntryExchangedWhileItIsMovedGoesBackAndTheFileIsRefused) {
  struct Case {
    const char* name;
    const char* path;
    bool folder;          // the player's entry at the path, and the intruder's, are folders
    bool at_the_move_in;  // else while the new file is copied
  };
  const Case cases[] = {
      {"a folder at the path", "d.pak", true, false},
      {"a file at the path", "data/x.pak", false, false},
      {"the new file at its temporary name", "data/y.pak", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = game + "/" + c.path;
    const std::string temporary = fs::path(target).replace_extension("pelmo-updating").string();
    const std::string intruder = game + "/intruder-" + std::to_string(counter);
    const std::string players = c.folder ? target + "/saved.txt" : target;
    const std::string theirs = c.folder ? intruder + "/theirs.txt" : intruder;
    if (c.folder) fs::create_directories(target);
    if (c.folder) fs::create_directories(intruder);
    write_file(players, "the player's own");
    write_file(theirs, "the intruder's");
    struct stat intruding {};
    ASSERT_EQ(::lstat(intruder.c_str(), &intruding), 0);
    const std::string exchanged = c.at_the_move_in ? temporary : target;
    const auto kept_before = set_aside_files();
    bool done = false;
    files::set_file_fault_hook([&](files::FileOperation op, const std::string& path) {
      const bool now = c.at_the_move_in ? op == files::FileOperation::kRename && path == target
                                        : op == files::FileOperation::kCopy && path == temporary;
      if (now && !done) {
        done = ::renameat2(AT_FDCWD, exchanged.c_str(), AT_FDCWD, intruder.c_str(),
                           RENAME_EXCHANGE) == 0;
      }
      return 0;
    });
    auto placed = place_in(game, stage(c.path, "new"));
    files::set_file_fault_hook(nullptr);
    ASSERT_TRUE(done);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().code, "UPDATE_ENTRY_EXCHANGED");
    EXPECT_NE(placed.error().message.find("'" + exchanged + "'"), std::string::npos)
        << placed.error().message;
    // The intruder's entry is back where it was exchanged in, whole; the
    // workspace holds nothing of it.
    struct stat back {};
    ASSERT_EQ(::lstat(exchanged.c_str(), &back), 0)
        << ::testing::PrintToString(leftovers(fs::path(exchanged).parent_path()))
        << placed.error().message;
    EXPECT_EQ(back.st_ino, intruding.st_ino);
    EXPECT_EQ(read_file(c.folder ? exchanged + "/theirs.txt" : exchanged), "the intruder's");
    EXPECT_EQ(inodes_below(workspace).count(intruding.st_ino), 0u);
    // The player's own entry is where the exchange put it, or back at the
    // path when it was the new file that was exchanged.
    const std::string mine = c.at_the_move_in ? target : intruder;
    EXPECT_EQ(read_file(c.folder ? mine + "/saved.txt" : mine), "the player's own");
    EXPECT_EQ(set_aside_files(), kept_before);

    // The next placing works.
    fs::remove_all(exchanged);
    fs::rename(mine, target);
    ASSERT_TRUE(place_in(game, stage(c.path, "new")));
    EXPECT_EQ(read_file(target), "new");
  }
}

TEST_F(Placing, LeftoverTemporaryIsReplaced) {
  write_file(game + "/data/x.pelmo-updating", "stale stale stale");
  write_file(game + "/data/x.pak", "old");
  ASSERT_TRUE(place_in(game, stage("data/x.pak", "new")));
  EXPECT_EQ(leftovers(game + "/data"), std::vector<std::string>{"x.pak"});
  EXPECT_EQ(read_file(game + "/data/x.pak"), "new");
}

TEST_F(Placing, CaseVariantIsReplacedInItsOwnSpelling) {
  write_file(game + "/data/x.pak", "old");
  ASSERT_TRUE(place_in(game, stage("Data/X.PAK", "new")));
  EXPECT_EQ(leftovers(game), (std::vector<std::string>{".pelmo-updater", "data"}));
  EXPECT_EQ(leftovers(game + "/data"), std::vector<std::string>{"x.pak"});
  EXPECT_EQ(read_file(game + "/data/x.pak"), "new");
  ASSERT_TRUE(finalize_in(game, {{"Data/X.PAK", "", "", "", 3}}));
}

TEST_F(Placing, DeniedRenamesAreRetriedFourTimesAndLeaveTheOldFile) {
  write_file(game + "/data/x.pak", "old");
  std::atomic<int> renames{0};
  files::set_file_fault_hook([&](files::FileOperation op, const std::string& path) {
    if (op == files::FileOperation::kRename && path == game + "/data/x.pak") {
      renames.fetch_add(1);
      return EACCES;
    }
    return 0;
  });
  auto started = std::chrono::steady_clock::now();
  auto placed = place_in(game, stage("data/x.pak", "new"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(placed);
  EXPECT_EQ(renames.load(), 4);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_EQ(placed.error().message,
            "The launcher could not update 'data/x.pak' because Windows denied access. Please "
            "close the game and any "
            "tools using the client folder, then try again.");
  EXPECT_EQ(read_file(game + "/data/x.pak"), "old");
  EXPECT_EQ(leftovers(game + "/data"), std::vector<std::string>{"x.pak"});
}

TEST_F(Placing, LinkOnTheWayIsRefusedAndNothingIsWrittenOutside) {
  std::string outside = dir.file("outside");
  fs::create_directories(outside);
  fs::create_directories(game);
  fs::create_directory_symlink(outside, game + "/data");
  auto placed = place_in(game, stage("data/x.pak", "new"));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, kInvalid);
  EXPECT_TRUE(fs::is_empty(outside));
  auto confirmed = finalize_in(game, {{"data/x.pak", "", "", "", 3}});
  ASSERT_FALSE(confirmed);
}

mode_t placed_test_mode_bits(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Someone who may write the game folder watches the temporary name of a
// read-only file's repair and, once the repair's file is there, swaps it
// again and again with a link to a private file of the player's outside the
// game folder: whatever the repairs meet at that name, that file keeps its
// mode and its bytes. (In memory: a disk's journal slows the swaps down so
// far that a few hundred repairs would seldom meet one.)
TEST(PlacingRace, ALinkSwappedInAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir{TempDir::InMemory{}};
  const std::string game = dir.file("game"), ws = game + "/.pelmo-updater";
  const std::string victim = dir.file("private/victim"), target = game + "/data/c.pak";
  const std::string temporary = game + "/data/c.pelmo-updating", spare = game + "/data/spare";
  const std::string content = "new content";
  write_file(ws + "/staging/c.blob", content);
  write_file(victim, "the player's own");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  std::atomic<long> swaps{0};
  test::Repeatedly swapper([&] {
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (int i = 0; i < 2000; ++i) {
      if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0)
        break;
      swaps.fetch_add(1);
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int repair = 0; repair < 5000 && std::chrono::steady_clock::now() < until; ++repair) {
    // Each round begins with the read-only file and the link beside it.
    for (const std::string& name : {target, temporary, spare}) fs::remove(name);
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    fs::create_symlink(victim, spare);
    (void)place_in(game, {"data/c.pak", "", "http://x", ws + "/staging/c.blob", content.size()});
    if (placed_test_mode_bits(victim) != 0600) break;
  }
  swapper.stop();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(placed_test_mode_bits(victim), 0600u);
  EXPECT_EQ(read_file(victim), "the player's own");
}

// A FIFO kept at the temporary name (made again as soon as it is gone)
// never holds the repair: it answers, the file placed or with its code.
TEST_F(Placing, AFifoKeptAtTheTemporaryNameNeverHoldsTheRepair) {
  write_file(game + "/data/c.pak", "old");
  const std::string temporary = game + "/data/c.pelmo-updating";
  test::Repeatedly planter([&] { (void)::mkfifo(temporary.c_str(), 0666); });
  auto repair =
      std::async(std::launch::async, [&] { return place_in(game, stage("data/c.pak", "new")); });
  const bool answered = repair.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  planter.stop();
  // A writer that waits for a reader is given one, kept open until it is
  // done, so that the test ends either way.
  while (repair.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    int reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
    (void)repair.wait_for(std::chrono::seconds(1));
    if (reader >= 0) ::close(reader);
  }
  ASSERT_TRUE(answered) << "the repair waited on the FIFO at its temporary name";
  auto placed = repair.get();
  if (placed) {
    EXPECT_EQ(read_file(game + "/data/c.pak"), "new");
  } else {
    EXPECT_EQ(placed.error().code, "UPDATE_FILE_REPLACE_FAILED");
    EXPECT_EQ(read_file(game + "/data/c.pak"), "old");
  }
}

TEST_F(Placing, FinalizeMessages) {
  write_file(game + "/a.pak", "12345");
  fs::create_directories(game + "/folder.pak");
  struct Case {
    StagedRepairFile file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"a.pak", "", "", "", 5}, ""},
      {{"a.pak", "", "", "", 4}, "The launcher could not finalize the repaired file 'a.pak'."},
      {{"folder.pak", "", "", "", 0},
       "The launcher could not finalize the repaired file 'folder.pak'."},
      {{"missing.pak", "", "", "", 1},
       "The launcher could not confirm the repaired file 'missing.pak'."},
      {{"..", "", "", "", 1}, kInvalid},
  };
  for (const Case& c : cases) {
    auto got = finalize_in(game, {c.file});
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.file.path;
    } else {
      ASSERT_FALSE(got) << c.file.path;
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace pelmo::updater

namespace pelmo::updater {
namespace {

// A placer killed at random moments leaves every target whole: old or new
// content (a new file: absent or new); a run to the end then places all.
TEST(PlacingCrash, KilledPlacerLeavesOldOrNew) {
  TempDir dir;
  std::string game = dir.file("game");
  std::string ws = game + "/.pelmo-updater";
  std::mt19937 rng(11);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  const std::string old_big = random_bytes(16 << 20), new_big = random_bytes(16 << 20);
  const std::string old_small = "old small", new_small = "new small content", new_fresh = "fresh";
  write_file(game + "/data/big.bin", old_big);
  write_file(game + "/a.txt", old_small);
  write_file(ws + "/staging/big", new_big);
  write_file(ws + "/staging/a", new_small);
  write_file(ws + "/staging/b", new_fresh);
  std::vector<std::string> argv = {PELMO_PLACING_HELPER_PATH,
                                   game,
                                   ws,
                                   "data/big.bin",
                                   ws + "/staging/big",
                                   "a.txt",
                                   ws + "/staging/a",
                                   "b.txt",
                                   ws + "/staging/b"};
  auto check = [&](int round) {
    std::string big = read_file(game + "/data/big.bin");
    EXPECT_TRUE(big == old_big || big == new_big)
        << "round " << round << ": " << big.size() << " bytes";
    std::string a = read_file(game + "/a.txt");
    EXPECT_TRUE(a == old_small || a == new_small) << "round " << round;
    if (fs::exists(game + "/b.txt")) {
      EXPECT_EQ(read_file(game + "/b.txt"), new_fresh) << "round " << round;
    }
  };
  for (int round = 0; round < 15; ++round) {
    platform::SpawnOptions o;
    o.argv = argv;
    auto child = platform::spawn_process(o);
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(rng)));
    child->terminate();
    (void)child->wait();
    check(round);
    // Put the old content back now and then, so that later kills meet it.
    if (round % 3 == 2) {
      write_file(game + "/data/big.bin", old_big);
      write_file(game + "/a.txt", old_small);
      fs::remove(game + "/b.txt");
    }
  }
  platform::SpawnOptions o;
  o.argv = argv;
  auto child = platform::spawn_process(o);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(read_file(game + "/data/big.bin"), new_big);
  EXPECT_EQ(read_file(game + "/a.txt"), new_small);
  EXPECT_EQ(read_file(game + "/b.txt"), new_fresh);
}

}  // namespace
}  // namespace pelmo::updater
