// A process killed at a random moment while it saves the settings leaves
// the old or the new document, never an empty or partial one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "common/json/record.h"
#include "platform/process.h"
#include "services/settings_store.h"
#include "support/data_folders.h"
#include "support/kill_test_settings.h"

namespace pelmo::services {
namespace {

// Starts the save loop with its output on a pipe.
platform::ChildProcess start_save_loop() {
  platform::SpawnOptions options;
  options.argv = {PELMO_SETTINGS_SAVE_LOOP_PATH};
  options.stdout_spec = platform::StdioSpec::pipe();
  auto loop = platform::spawn_process(options);
  EXPECT_TRUE(loop) << (loop ? "" : loop.error());
  return loop ? std::move(loop).value() : platform::ChildProcess();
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
    platform::ChildProcess loop = start_save_loop();
    ASSERT_TRUE(loop);
    char ready[8] = {};
    ASSERT_EQ(::read(loop.stdout_fd(), ready, 7), 7) << "the save loop did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(loop.terminate());
    auto status = loop.wait();
    ASSERT_TRUE(status && status->signal) << "the save loop ended on its own";

    std::string text = test::read_file(path);
    if (text == small) {
      ++saw_small;
    } else if (text == large) {
      ++saw_large;
    } else {
      FAIL() << "round " << round << ": the settings file holds " << text.size()
             << " bytes of neither document";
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
