// A process killed at a random moment while it saves the settings leaves
// the old or the new document, never an empty or partial one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "models/json/record.h"
#include "services/settings_store.h"
#include "support/data_folders.h"
#include "support/kill_test_settings.h"

extern char** environ;

namespace pelmo::services {
namespace {

// Starts the save loop with its output on a pipe; returns the child and the
// pipe's read end.
pid_t start_save_loop(int& out_fd) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(PELMO_SETTINGS_SAVE_LOOP), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, PELMO_SETTINGS_SAVE_LOOP, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_fd = fds[0];
  return pid;
}

TEST(SettingsKillTest, AKilledSaveLeavesTheOldOrTheNewDocument) {
  test::DataFolders folders;
  const std::string path = folders.data_file("launcher-settings.json");
  const std::string small = json::to_json_indented(test::kill_test_settings(false));
  const std::string large = json::to_json_indented(test::kill_test_settings(true));
  ASSERT_TRUE(write_launcher_settings(test::kill_test_settings(false)));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int saw_small = 0, saw_large = 0;
  for (int round = 0; round < 150; ++round) {
    int out = -1;
    pid_t pid = start_save_loop(out);
    ASSERT_GT(pid, 0);
    char ready[8] = {};
    ASSERT_EQ(::read(out, ready, 7), 7) << "the save loop did not start";
    ::close(out);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended on its own with " << status;

    std::string text = test::read_file(path);
    if (text == small) {
      ++saw_small;
    } else if (text == large) {
      ++saw_large;
    } else {
      FAIL() << "round " << round << ": the settings file holds " << text.size() << " bytes of neither document";
    }
    auto loaded = read_launcher_settings();
    ASSERT_TRUE(loaded && *loaded) << "round " << round;
  }
  // The kills landed at different points of the loop.
  EXPECT_GT(saw_small, 0);
  EXPECT_GT(saw_large, 0);
}

}  // namespace
}  // namespace pelmo::services
