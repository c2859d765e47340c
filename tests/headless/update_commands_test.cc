// The read commands of the update channel and the progress record, through
// the headless launcher against the development service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "dev_service.h"
#include "support/command_caller.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::by_id;
using test::Headless;
using test::TempDir;

// Runs the launcher as a separate process for each batch of commands and checks both the answers
// it prints and the requests that reach an in-process development service. A test first scripts
// the service's replies, then calls the fixture's run, which feeds the commands through standard
// input and groups the answers by id, and last looks at the service's request log. Scripted
// replies are used up in turn, after which the service gives its ordinary ones. The last test
// needs neither process nor service and calls the command table directly.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service.start(), 0); }

  // Each command once, in order; the answers by id.
  std::map<int, std::vector<nlohmann::json>> run(const std::vector<std::string>& commands) {
    // A fresh data folder for each run, so that nothing one launcher process stores can reach the
    // next.
    TempDir dir;
    Headless h(
        {"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(), "LOCALAPPDATA=" + dir.path()});
    std::string input;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // Ids count from 1, so the first command goes out as {"id":1,"cmd":"get_update_manifest"}
      // and its answer is found under answers[1]. The name is pasted in unescaped and must hold no
      // quote or backslash.
      input += R"({"id":)" + std::to_string(i + 1) + R"(,"cmd":")" + commands[i] + "\"}\n";
    }
    h.send(input);
    h.close_input();
    auto outcome = h.finish(std::chrono::seconds(60));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(outcome.lines.size(), commands.size()) << outcome.err;
    return by_id(outcome);
  }

  dev::DevSecurityService service;
};

TEST_F(UpdateCommands, ChannelStateAndManifestPassThrough) {
  const std::string state =
      R"({"channel":"beta","maintenanceMode":true,"maintenanceMessage":"Back soon.","minimumLauncherVersion":null,)"
      R"("launcherDownloadUrl":null,"manifestAvailable":true,"manifest":null})";
  service.script("GET", "/updates/state", {dev::reply(200, state)});
  auto answers = run({"get_update_channel_state", "get_update_manifest"});
  // Compared as parsed values, so the order of the keys plays no part here.
  EXPECT_EQ(answers[1].at(0)["ok"], nlohmann::json::parse(state));
  EXPECT_EQ(answers[2].at(0)["ok"]["releaseVersion"], "1.0.0");
  // A state without `manifest` reads as null.
  service.script(
      "GET", "/updates/state",
      {dev::reply(200, R"({"channel":"c","maintenanceMode":false,"manifestAvailable":false})")});
  auto second = run({"get_update_channel_state"});
  EXPECT_TRUE(second[1].at(0)["ok"]["manifest"].is_null()) << second[1].at(0).dump();
}

TEST_F(UpdateCommands, FailuresAndRetries) {
  service.script(
      "GET", "/updates/manifest",
      {dev::reply(403, R"({"error":{"code":"UPDATE_FORBIDDEN","message":"No access."}})")});
  service.clear_requests();
  auto answers = run({"get_update_manifest"});
  EXPECT_EQ(answers[1].at(0)["error"].dump(),
            R"({"code":"UPDATE_FORBIDDEN","message":"No access."})");
  // A 403 is a final answer: unlike the broken connection below, it leads to no second request.
  EXPECT_EQ(service.requests_to("GET", "/updates/manifest").size(), 1u);

  // A reset connection is retried once, 350 ms later.
  service.clear_requests();
  dev::ScriptedReply reset;
  // Only the first request meets the closed connection. The script is then empty, so the retry
  // gets the ordinary state, whose channel is "live".
  reset.close_without_reply = true;
  service.script("GET", "/updates/state", {reset});
  auto retried = run({"get_update_channel_state"});
  EXPECT_EQ(retried[1].at(0)["ok"]["channel"], "live") << retried[1].at(0).dump();
  auto requests = service.requests_to("GET", "/updates/state");
  ASSERT_EQ(requests.size(), 2u);
  // Measured between arrivals at the service. Only the lower bound is checked, as a busy machine
  // may stretch the gap.
  EXPECT_GE(requests[1].received_mono - requests[0].received_mono, std::chrono::milliseconds(350));

  // Nothing is cached: two calls, two requests.
  service.clear_requests();
  // Both commands go to one launcher process; in two separate runs a cache held in memory would go
  // unnoticed.
  run({"get_update_channel_state", "get_update_channel_state"});
  EXPECT_EQ(service.requests_to("GET", "/updates/state").size(), 2u);
}

TEST_F(UpdateCommands, ProgressDefaults) {
  auto answers = run({"get_client_update_progress", "get_client_update_progress"});
  const std::string idle =
      R"({"currentFilePath":null,"downloadedBytes":0,"elapsedSeconds":0,"etaSeconds":null,"isActive":false,)"
      R"("message":null,"phase":"idle","processedFiles":0,"repairedFiles":0,"totalDownloadBytes":0,"totalFiles":0})";
  // nlohmann sorts the keys it parsed; the order itself is checked by the record's test.
  EXPECT_EQ(answers[1].at(0)["ok"].dump(), idle);
  EXPECT_EQ(answers[2].at(0)["ok"].dump(), idle);
}

TEST_F(UpdateCommands, TheLauncherFieldsOfTheStateAreSettable) {
  // Each call starts a new launcher, so each answer reflects what the service is set to at that
  // moment.
  auto channel = [&] { return run({"get_update_channel_state"})[1].at(0)["ok"]; };
  const auto none = nlohmann::json::value_t::null;
  auto first = channel();
  EXPECT_EQ(first["minimumLauncherVersion"].type(), none);
  EXPECT_EQ(first["launcherDownloadUrl"], service.launcher_installer_url());
  service.set_minimum_launcher_version("2.0.0");
  service.set_launcher_download_url("http://127.0.0.1:1/elsewhere");
  auto set = channel();
  EXPECT_EQ(set["minimumLauncherVersion"], "2.0.0");
  EXPECT_EQ(set["launcherDownloadUrl"], "http://127.0.0.1:1/elsewhere");
  service.set_minimum_launcher_version(std::nullopt);
  service.set_launcher_download_url(std::nullopt);
  auto absent = channel();
  EXPECT_EQ(absent["minimumLauncherVersion"].type(), none);
  EXPECT_EQ(absent["launcherDownloadUrl"].type(), none);
}

// Calls the table in this process and compares the raw answer text, which still has the record's
// own key order because no parser has touched it.
TEST(UpdateCommandTable, ProgressAnswerIsByteExact) {
  commands::CommandTable table = commands::build_command_table();
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
  test::CommandCaller caller(table, state);
  CommandAnswer answer = caller.call("get_client_update_progress");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(
      answer.json,
      R"({"isActive":false,"phase":"idle","currentFilePath":null,"totalFiles":0,"repairedFiles":0,)"
      R"("processedFiles":0,"totalDownloadBytes":0,"downloadedBytes":0,"etaSeconds":null,"elapsedSeconds":0,)"
      R"("message":null})");
  CommandAnswer launcher = caller.call("get_launcher_update_progress");
  EXPECT_TRUE(launcher.ok);
  // The launcher's own record is shorter: it has no file counts, current path or times.
  EXPECT_EQ(
      launcher.json,
      R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
}

}  // namespace
}  // namespace pelmo
