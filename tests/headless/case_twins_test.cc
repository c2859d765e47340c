// Names that differ only in letter case, as a copy from another system can
// leave them on a disk that tells case apart: the launcher and quillet judge
// the very file that placing writes and the launch starts, whichever of the
// twins the folder lists last.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev_service.h"
#include "support/children.h"
#include "support/folder_obstacles.h"
#include "support/game_folder.h"
#include "support/headless.h"
#include "support/repair_fixture.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using test::Headless;
using test::read_file;
using test::RepairFixture;
namespace fs = std::filesystem;

class HeadlessCaseTwins : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service.start(), 0); }

  // Publishes the release folder and copies it as the game folder.
  void publish(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, bytes] : files)
      RepairFixture::write(dir.file("release/" + path), bytes);
    ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
    fs::copy(dir.file("release"), game(), fs::copy_options::recursive);
  }
  std::string game(const std::string& relative = "") const {
    return relative.empty() ? dir.file("game") : dir.file("game/" + relative);
  }
  Headless launcher() {
    return Headless({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                     "LOCALAPPDATA=" + dir.file("local"),
                     "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH),
                     "FAKE_GAME_RECORD=" + dir.file("starts.jsonl")});
  }
  Json folder() const { return {{"gameWorkingDirectory", game()}}; }
  static std::vector<std::string> paths_of(const Json& actions) {
    std::vector<std::string> out;
    for (const Json& a : actions) out.push_back(a["path"].get<std::string>());
    return out;
  }

  dev::DevSecurityService service;
  test::TempDir dir;
};

// The game program changed at bin64/RUVO.bin, the genuine one beside it
// under a twin of its name that the folder lists after it: prepare reports
// RUVO.bin, the repair mends it, and the launch starts the mended program.
TEST_F(HeadlessCaseTwins, TheChangedProgramIsJudgedMendedAndTheMendedOneStarts) {
  const std::string genuine = read_file(PELMO_FAKE_GAME_PATH);
  publish({{"bin64/RUVO.bin", genuine}, {"data.pak", "game data"}});
  const std::string marker = dir.file("the changed program ran");
  const std::string changed = "#!/bin/sh\necho changed > '" + marker + "'\n";
  std::string twin = test::twin_listed_after(game("bin64"), "RUVO.bin", changed, genuine);
  for (const std::string& name : {std::string("RUVO.bin"), twin}) {
    fs::permissions(game("bin64/" + name), fs::perms(0755));
  }

  Headless h = launcher();
  auto prepared =
      h.call("prepare_client_update", {{"payload", folder()}}, std::chrono::seconds(60));
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(paths_of(prepared["ok"]["repairActions"]), std::vector<std::string>{"bin64/RUVO.bin"})
      << twin;
  EXPECT_EQ(prepared["ok"]["canLaunch"], false);

  auto applied = h.call("apply_client_update", {{"payload", folder()}}, std::chrono::seconds(120));
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["updatedPaths"], Json::array({"bin64/RUVO.bin"}));
  EXPECT_EQ(read_file(game("bin64/RUVO.bin")), genuine);
  auto again = h.call("prepare_client_update", {{"payload", folder()}}, std::chrono::seconds(60));
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["repairActions"], Json::array());
  EXPECT_EQ(again["ok"]["canLaunch"], true);

  auto launched = h.call("launch_game_without_session", {{"payload", folder()}});
  ASSERT_TRUE(launched.contains("ok")) << launched.dump();
  ASSERT_TRUE(test::eventually(
      [&] { return read_file(dir.file("starts.jsonl")).find('\n') != std::string::npos; }));
  Json start = Json::parse(read_file(dir.file("starts.jsonl"))
                               .substr(0, read_file(dir.file("starts.jsonl")).find('\n')));
  EXPECT_EQ(start["argv"][0], test::canonical(game()) + "/bin64/RUVO.bin");
  EXPECT_FALSE(fs::exists(marker));
  h.close_input();
  h.finish();
}

// A stray twin of data/a.pak that the folder lists after it, while
// data/a.pak itself is damaged: one repair mends data/a.pak, and the next
// prepare finds the client launchable.
TEST_F(HeadlessCaseTwins, AStrayTwinNeedsNoRepairOfItsOwn) {
  publish({{"data/a.pak", "the release's a.pak"}, {"other.bin", "another file"}});
  std::string twin = test::twin_listed_after(game("data"), "a.pak", "damaged a.pak",
                                             "a stray file of another size");

  Headless h = launcher();
  auto prepared =
      h.call("prepare_client_update", {{"payload", folder()}}, std::chrono::seconds(60));
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(paths_of(prepared["ok"]["repairActions"]), std::vector<std::string>{"data/a.pak"})
      << twin;
  auto applied = h.call("apply_client_update", {{"payload", folder()}}, std::chrono::seconds(120));
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["canLaunch"], true);
  EXPECT_EQ(read_file(game("data/a.pak")), "the release's a.pak");
  EXPECT_EQ(read_file(game("data/" + twin)), "a stray file of another size");

  for (int round = 0; round < 2; ++round) {
    auto again = h.call("prepare_client_update", {{"payload", folder()}}, std::chrono::seconds(60));
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["repairActions"], Json::array()) << "round " << round;
    EXPECT_EQ(again["ok"]["canLaunch"], true) << "round " << round;
  }
  h.close_input();
  h.finish();
}

}  // namespace
}  // namespace pelmo
