// The client file hasher that a check of the headless launcher starts, as
// a process of its own: it never works in the workspace beside another run,
// and it ends with the launcher that started it, however that ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/base/unique_fd.h"
#include "dev_service.h"
#include "support/children.h"
#include "support/game_folder.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Another run holds the game folder's workspace (this test holds its lock
// in that run's place): the check's hasher waits for it without touching a
// file there. The launcher is killed meanwhile: its hasher ends within a
// few seconds, while the other run still holds the workspace; and once
// that run is over, the next launcher's check goes through.
TEST(HeadlessHasherLifetime, AWaitingHasherEndsWithItsKilledLauncher) {
  dev::DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  test::TempDir data;
  test::GameFolder game;
  ASSERT_TRUE(service.publish_release_from_folder(game.path()));
  const std::string workspace = game.path() + "/.pelmo-updater";
  fs::create_directory(workspace);
  fs::permissions(workspace, fs::perms(0700));
  UniqueFd other_run(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(other_run);
  ASSERT_EQ(::flock(other_run.get(), LOCK_EX), 0);
  struct stat folder {};
  ASSERT_EQ(::fstat(other_run.get(), &folder), 0);

  const std::vector<std::string> env = {"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                                        "LOCALAPPDATA=" + data.path(),
                                        "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)};
  const Json payload = {{"payload", {{"gameWorkingDirectory", game.path()}}}};
  pid_t hasher = 0;
  {
    test::Headless killed(env);
    killed.start_call("prepare_client_update", payload);
    auto find_waiting_hasher = [&] {
      auto waiters = test::flock_users(folder.st_ino).waiters;
      for (pid_t child : test::children_of(static_cast<pid_t>(killed.pid()))) {
        if (std::find(waiters.begin(), waiters.end(), child) != waiters.end()) hasher = child;
      }
      return hasher != 0;
    };
    ASSERT_TRUE(test::eventually(find_waiting_hasher, std::chrono::seconds(30)))
        << "no hasher of the check waits for the workspace\n"
        << killed.error_output();
    EXPECT_FALSE(fs::exists(workspace + "/hasher-progress.json"));
    EXPECT_FALSE(fs::exists(workspace + "/scan-result.json"));
    killed.kill();
  }
  bool ended = test::eventually([&] { return test::is_dead(hasher); }, std::chrono::seconds(15));
  if (!ended) ::kill(hasher, SIGKILL);
  EXPECT_TRUE(ended) << "the hasher outlived its launcher";

  ASSERT_EQ(::flock(other_run.get(), LOCK_UN), 0);
  other_run.reset();
  test::Headless next(env);
  Json answer = next.call("prepare_client_update", payload, std::chrono::seconds(120));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["canLaunch"], true);
  next.close_input();
  next.finish();
}

}  // namespace
}  // namespace pelmo
