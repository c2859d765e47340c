// A player on an ordinary desktop account: a group of his own that holds
// nobody else, and the umask 002, so his client's files are 0664 and its
// folders and program 0775. The headless launcher, run as him, takes his
// group's write bit for his own: his client checks healthy, the game
// starts, a folder of his at a file's path is mended, and what he owns alone
// costs a restarted launcher no hashing.
#include "support/desktop_account.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev_service.h"
#include "support/children.h"
#include "support/headless.h"
#include "support/repair_fixture.h"
#include "support/shared_folder.h"
#include "support/temp_dir.h"

namespace pelmo::desktop_account_test {
namespace {

using Json = nlohmann::json;
using test::DesktopAccount;
using test::Headless;
using test::read_file;
using test::RepairFixture;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kPrepareTime{60};
constexpr std::chrono::seconds kApplyTime{120};

std::vector<std::string> sorted_paths_of(const Json& answer) {
  std::vector<std::string> out = test::paths_of(answer);
  std::sort(out.begin(), out.end());
  return out;
}

// The client files opened below the watched folders (the folders
// themselves aside) since the watch began.
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& folder : folders) {
      int watch = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
      EXPECT_GE(watch, 0) << folder;
      names_[watch] = folder;
    }
  }
  ~OpenedFiles() { ::close(fd_); }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  std::vector<std::string> take() {
    std::vector<std::string> out;
    alignas(inotify_event) char events[16384];
    ssize_t n;
    while ((n = ::read(fd_, events, sizeof events)) > 0) {
      for (char* at = events; at < events + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (!(e->mask & IN_ISDIR) && e->len > 0) out.push_back(names_[e->wd] + "/" + e->name);
        at += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

// The player's client as his umask makes it: every folder 0775 and every
// file 0664 (the program 0775), his own in his own group, written long ago.
class DesktopClient {
 public:
  explicit DesktopClient(const DesktopAccount& account) : account_(account) {
    EXPECT_GT(service.start(), 0);
    files_ = {{"bin64/RUVO.bin", read_file(PELMO_FAKE_GAME_PATH)},
              {"data/c.pak", RepairFixture::random_bytes(65536, 51)},
              {"data/d.pak", RepairFixture::random_bytes(4096, 52)},
              {"readme.txt", "the release's readme"}};
    for (const auto& [path, bytes] : files_)
      RepairFixture::write(root_.file("release/" + path), bytes);
    EXPECT_TRUE(service.publish_release_from_folder(root_.file("release")));

    ::chmod(root_.path().c_str(), 0755);
    for (const char* folder :
         {"", "/local", "/.config", "/.local", "/.local/share", "/.cache", "/runtime", "/keys"}) {
      make_players(home() + folder, 0700);
    }
    fs::create_directories(records());
    ::chmod(records().c_str(), 01777);
    for (const char* folder : {"", "/data", "/bin64"}) make_players(game(folder), 0775);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& [path, bytes] : files_) {
      RepairFixture::write(game(path), bytes);
      give_to_player(game(path), path == "bin64/RUVO.bin" ? 0775 : 0664);
      fs::last_write_time(game(path), long_ago);
    }
  }

  std::string home() const { return root_.file("home"); }
  std::string records() const { return root_.file("records"); }
  std::string game(const std::string& relative = "") const {
    return relative.empty() ? root_.file("game") : root_.file("game/" + relative);
  }
  std::string game_starts() const { return records() + "/starts.jsonl"; }
  const std::string& release_bytes(const std::string& path) const { return files_.at(path); }
  Json folder() const { return {{"gameWorkingDirectory", game()}}; }
  std::string log() const { return read_file(game(".pelmo-updater/client-verification.log")); }

  // The player's own entry, in his own group, with exactly this mode.
  void give_to_player(const std::string& path, mode_t mode) const {
    EXPECT_EQ(::lchown(path.c_str(), account_.uid(), account_.gid()), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  void make_players(const std::string& folder, mode_t mode) const {
    fs::create_directories(folder);
    give_to_player(folder, mode);
  }

  Headless launcher() const {
    return Headless(
        {"HOME=" + home(), "LOCALAPPDATA=" + home() + "/local",
         "XDG_CONFIG_HOME=" + home() + "/.config", "XDG_DATA_HOME=" + home() + "/.local/share",
         "XDG_CACHE_HOME=" + home() + "/.cache", "XDG_RUNTIME_DIR=" + home() + "/runtime",
         "PELMO_KEY_DIR=" + home() + "/keys", "FAKE_GAME_RECORD=" + game_starts(),
         "FAKE_GAME_EXIT=0", "LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
         "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)},
        account_.wrapper());
  }

  dev::DevSecurityService service;

 private:
  const DesktopAccount& account_;
  test::TempDir root_;
  std::map<std::string, std::string> files_;
};

// His healthy client checks healthy and Play starts it; data/c.pak changed
// by his own hand and his own folder at data/d.pak's path are repaired, the
// placed data/c.pak keeping the group write of the file it replaced (his
// group holds nobody else); and a restarted launcher's prepare then finds
// the client healthy without opening a client file.
TEST(HeadlessDesktopAccount, APlayerWithAGroupOfHisOwnChecksPlaysAndIsMended) {
  if (auto why = DesktopAccount::unavailable()) GTEST_SKIP() << *why;
  if (auto why = test::two_accounts_unavailable({PELMO_HEADLESS_PATH, PELMO_QUILLET_PATH}))
    GTEST_SKIP() << *why;
  test::TempDir account_home;
  DesktopAccount account(account_home.file("home"));
  ASSERT_TRUE(account.made()) << "useradd failed for " << account.name();
  DesktopClient client(account);

  {
    Headless h = client.launcher();
    auto prepared = h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump() << client.log();
    EXPECT_EQ(sorted_paths_of(prepared), std::vector<std::string>{}) << client.log();
    EXPECT_EQ(prepared["ok"]["canLaunch"], true);

    auto launched = h.call("launch_game_without_session", {{"payload", client.folder()}});
    ASSERT_TRUE(launched.contains("ok")) << launched.dump();
    EXPECT_TRUE(test::eventually([&] {
      return read_file(client.game_starts()).find('\n') != std::string::npos;
    })) << "the game did not start";
    EXPECT_TRUE(test::eventually(
        [&] { return h.call("get_game_process_state")["ok"]["isRunning"] == false; }));

    RepairFixture::write(client.game("data/c.pak"), "changed by the player's own tool");
    client.give_to_player(client.game("data/c.pak"), 0664);
    ASSERT_TRUE(fs::remove(client.game("data/d.pak")));
    client.make_players(client.game("data/d.pak"), 0775);
    RepairFixture::write(client.game("data/d.pak/notes.txt"), "the player's");
    client.give_to_player(client.game("data/d.pak/notes.txt"), 0664);

    prepared = h.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
    ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
    EXPECT_EQ(sorted_paths_of(prepared), (std::vector<std::string>{"data/c.pak", "data/d.pak"}));
    auto applied = h.call("apply_client_update", {{"payload", client.folder()}}, kApplyTime);
    ASSERT_TRUE(applied.contains("ok")) << applied.dump() << client.log();
    for (const char* path : {"data/c.pak", "data/d.pak"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(client.game(path)))) << path;
      EXPECT_TRUE(read_file(client.game(path)) == client.release_bytes(path)) << path;
    }
    struct stat placed {};
    ASSERT_EQ(::lstat(client.game("data/c.pak").c_str(), &placed), 0);
    EXPECT_EQ(placed.st_mode & 07777, 0664u);
    EXPECT_EQ(placed.st_gid, account.gid());
    h.close_input();
    h.finish();
  }

  OpenedFiles opened({client.game(), client.game("data"), client.game("bin64")});
  Headless restarted = client.launcher();
  auto again =
      restarted.call("prepare_client_update", {{"payload", client.folder()}}, kPrepareTime);
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(sorted_paths_of(again), std::vector<std::string>{}) << client.log();
  EXPECT_EQ(again["ok"]["canLaunch"], true);
  EXPECT_EQ(opened.take(), std::vector<std::string>{}) << client.log();
  restarted.close_input();
  restarted.finish();
}

}  // namespace
}  // namespace pelmo::desktop_account_test
