// The launch session and the game start in the headless launcher, a real
// process, against the development service on loopback, with the fake game
// as the client: what the game received, what the page gets, and how a
// denied session ends the game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/base/unique_fd.h"
#include "dev_service.h"
#include "support/children.h"
#include "support/game_folder.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using test::Headless;

const Json kSessionPayload = {{"userId", "u-1"},      {"launcherVersion", "0.9.9"},
                              {"gameVersion", "1.0"}, {"deviceId", "d-1"},
                              {"authToken", nullptr}, {"accountUsername", nullptr}};

class HeadlessLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    extra.push_back("LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url());
    extra.push_back("LOCALAPPDATA=" + data_.path());
    extra.push_back("FAKE_GAME_RECORD=" + game_.record_path());
    return extra;
  }

  static Json ok(const Json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json());
  }
  static Json error(const Json& answer) {
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    return answer.value("error", Json());
  }

  test::TempDir data_;
  test::GameFolder game_;
  dev::DevSecurityService service_;
};

TEST_F(HeadlessLaunchTest, TheGameRunsUnderTheSessionItWasGiven) {
  std::filesystem::create_symlink(game_.path(), game_.file("link"));
  Headless h(env({"RUVO_LAUNCH_TRACE_ID=launcher-own"}));
  Json session = ok(h.call("start_session", {{"payload", kSessionPayload}}));
  Json payload = {{"gameWorkingDirectory", "  " + game_.file("link") + " "}, {"language", "en"}};
  Json launched = ok(h.call("launch_game", {{"payload", payload}}));
  ASSERT_TRUE(test::eventually([&] { return game_.starts().size() == 1; }));
  Json start = game_.starts()[0];

  const std::string folder = test::canonical(game_.path());
  EXPECT_EQ(launched["workingDirectory"], folder);
  EXPECT_EQ(launched["executablePath"], folder + "/bin64/RUVO.bin");
  EXPECT_EQ(launched["pid"], start["pid"]);
  EXPECT_EQ(launched["traceId"], session["traceId"]);
  EXPECT_EQ(launched["launchSessionId"], session["launchSessionId"]);
  EXPECT_EQ(start["folder"], folder);
  const std::string trace = session["traceId"], id = session["launchSessionId"];
  EXPECT_EQ(start["argv"], Json({folder + "/bin64/RUVO.bin", "-ip:127.0.0.1", "-port:2106", "-cc:2",
                                 "-lang:eng", "-noweb", "-nokicks", "-ncg", "-noauthgg", "-ls",
                                 "-charnamemenu", "-launcher-trace-id:" + trace,
                                 "-launcher-session-id:" + id, "-f2p", "-nosatab", "-megaphone"}));
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_PIPE_NAME"], R"(\\.\pipe\ruvo_launcher_ipc)");
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_TRACE_ID"], trace);
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_SESSION_ID"], id);

  EXPECT_EQ(error(h.call("launch_game", {{"payload", payload}}))["code"], "GAME_ALREADY_RUNNING");
  EXPECT_EQ(error(h.call("launch_game_without_session", {{"payload", payload}}))["code"],
            "GAME_ALREADY_RUNNING");
  Json state = ok(h.call("get_game_process_state"));
  EXPECT_EQ(state["isRunning"], true);
  EXPECT_EQ(state["pid"], start["pid"]);
  h.close_input();
  auto outcome = h.finish();
  // The game's own output went to the error output, not among the answers.
  EXPECT_NE(outcome.err.find("fake game " + std::to_string(start["pid"].get<int>()) + ": started"),
            std::string::npos)
      << outcome.err;
  // Closing the launcher stops the game.
  EXPECT_TRUE(test::eventually([&] { return test::is_dead(start["pid"].get<pid_t>()); }));
}

TEST_F(HeadlessLaunchTest, ATestLaunchCarriesNoSession) {
  Headless h(env({"RUVO_LAUNCH_TRACE_ID=t", "RUVO_LAUNCH_SESSION_ID=s", "RUVO_LAUNCH_PIPE_NAME=p",
                  "RUVO_LAUNCH_PIPE_PATH=/planted"}));
  ok(h.call("start_session", {{"payload", kSessionPayload}}));
  Json launched = ok(h.call("launch_game_without_session",
                            {{"payload", {{"gameWorkingDirectory", game_.path()}}}}));
  EXPECT_EQ(
      launched["commandLine"],
      R"(start bin64\RUVO.bin -ip:127.0.0.1 -port:2106 -cc:2 -lang:fra -noweb -nokicks -ncg -noauthgg -ls )"
      R"(-charnamemenu -f2p -nosatab -megaphone)");
  EXPECT_TRUE(launched["traceId"].is_null());
  EXPECT_TRUE(launched["launchSessionId"].is_null());
  ASSERT_TRUE(test::eventually([&] { return game_.starts().size() == 1; }));
  Json game_env = game_.starts()[0]["env"];
  ASSERT_TRUE(game_env.contains("RUVO_LAUNCH_PIPE_PATH")) << game_env.dump();
  const std::string pipe_path = game_env.at("RUVO_LAUNCH_PIPE_PATH").get<std::string>();
  EXPECT_TRUE(pipe_path.ends_with("/pelmo-ruvo/ruvo_launcher_ipc")) << game_env.dump();
  game_env.erase("RUVO_LAUNCH_PIPE_PATH");
  EXPECT_EQ(game_env, Json({{"RUVO_LAUNCH_PIPE_NAME", R"(\\.\pipe\ruvo_launcher_ipc)"}}));
  EXPECT_EQ(ok(h.call("get_ipc_status"))["hasActiveSession"], false);
  h.close_input();
  h.finish();
}

TEST_F(HeadlessLaunchTest, TheGamesModuleIsValidatedAndItsTelemetryForwarded) {
  Headless h(env({"FAKE_GAME_MODULE=1", "FAKE_GAME_TELEMETRY_SECONDS=0.2"}));
  Json session = ok(h.call("start_session", {{"payload", kSessionPayload}}));
  Json launched =
      ok(h.call("launch_game", {{"payload", {{"gameWorkingDirectory", game_.path()}}}}));
  const std::string nonce = "fake-" + std::to_string(launched["pid"].get<int>()) + "-0";
  Json status;
  ASSERT_TRUE(test::eventually([&] {
    status = ok(h.call("get_ipc_status"));
    return status["handshakeReceived"] == true;
  })) << status.dump();
  EXPECT_EQ(status["nonce"], nonce);
  EXPECT_EQ(status["hasActiveSession"], true);

  Json verdict = ok(h.call("validate_dll_handshake"));
  EXPECT_EQ(verdict, Json({{"traceId", session["traceId"]},
                           {"nonce", nonce},
                           {"allowed", true},
                           {"message", verdict["message"]},
                           {"sessionStatus", "validated"}}));
  auto sent = service_.requests_to("POST", "/launch/validate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["launch_session_id"], session["launchSessionId"]);
  EXPECT_EQ(Json::parse(sent[0].body)["dll_version"], "1.0.0-fake");
  ASSERT_TRUE(test::eventually(
      [&] { return !service_.requests_to("POST", "/telemetry/discord-sdk").empty(); }));

  // A new session forgets the old session's handshake.
  ok(h.call("start_session", {{"payload", kSessionPayload}}));
  EXPECT_EQ(ok(h.call("get_ipc_status"))["handshakeReceived"], false);
  EXPECT_EQ(error(h.call("validate_dll_handshake"))["code"], "DLL_HANDSHAKE_MISSING");
  h.close_input();
  h.finish();
}

TEST_F(HeadlessLaunchTest, ADeniedHeartbeatEndsTheGame) {
  Headless h(env());
  Json session = ok(h.call("start_session", {{"payload", kSessionPayload}}));
  Json launched =
      ok(h.call("launch_game", {{"payload", {{"gameWorkingDirectory", game_.path()}}}}));
  pid_t pid = launched["pid"].get<pid_t>();
  Json beat = {{"launchSessionId", session["launchSessionId"]}, {"traceId", session["traceId"]}};
  EXPECT_EQ(ok(h.call("send_heartbeat", {{"payload", beat}})).dump(),
            Json({{"traceId", session["traceId"]}, {"allowed", true}, {"sessionStatus", "running"}})
                .dump());
  EXPECT_FALSE(test::is_dead(pid));

  service_.script("POST", "/launch/heartbeat",
                  {dev::reply(200, R"({"allowed":false,"session_status":"denied"})")});
  EXPECT_EQ(ok(h.call("send_heartbeat", {{"payload", beat}}))["sessionStatus"], "denied");
  ASSERT_TRUE(test::eventually([&] { return test::is_dead(pid); }));
  Json stopped;
  ASSERT_TRUE(test::eventually([&] {
    stopped = ok(h.call("get_game_process_state"));
    return stopped["isRunning"] == false;
  }));
  EXPECT_EQ(stopped["stopReasonCode"], "ANTICHEAT_SESSION_DENIED");
  EXPECT_EQ(stopped["stopMessage"], "");
  // Handed out once; the session went with the game.
  Json after = ok(h.call("get_game_process_state"));
  EXPECT_FALSE(after.contains("stopReasonCode")) << after.dump();
  EXPECT_EQ(ok(h.call("get_ipc_status"))["hasActiveSession"], false);

  // With no game tracked the reason is recorded all the same.
  session = ok(h.call("start_session", {{"payload", kSessionPayload}}));
  beat = {{"launchSessionId", session["launchSessionId"]}, {"traceId", session["traceId"]}};
  service_.script("POST", "/launch/heartbeat",
                  {dev::reply(200, R"({"allowed":false,"session_status":"denied"})")});
  EXPECT_EQ(ok(h.call("send_heartbeat", {{"payload", beat}}))["allowed"], false);
  Json reported = ok(h.call("get_game_process_state"));
  EXPECT_EQ(reported["isRunning"], false);
  EXPECT_EQ(reported["stopReasonCode"], "ANTICHEAT_SESSION_DENIED");
  EXPECT_EQ(reported["stopMessage"], "");
  EXPECT_EQ(ok(h.call("get_ipc_status"))["hasActiveSession"], false);
  h.close_input();
  h.finish();
}

// The plan that a check of the client keeps for the game folder: a program
// of the player's own that takes the place of the one it judged is refused
// until the client is checked again, and the judged one starts.
TEST_F(HeadlessLaunchTest, TheGameStartsOnlyAsTheLastCheckJudgedIt) {
  namespace fs = std::filesystem;
  // The release is the client as it lies.
  ASSERT_TRUE(service_.publish_release_from_folder(game_.path()));
  Headless h(env({"LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)}));
  const Json folder = {{"gameWorkingDirectory", game_.path()}};
  EXPECT_EQ(ok(h.call("prepare_client_update", {{"payload", folder}},
                      std::chrono::seconds(60)))["canLaunch"],
            true);
  ok(h.call("start_session", {{"payload", kSessionPayload}}));

  const std::string program = game_.path() + "/bin64/RUVO.bin", next = game_.path() + "/bin64/next";
  const std::string judged = test::read_file(program);
  auto put_in_place = [&](const std::string& bytes) {
    test::write_file(next, bytes);
    fs::permissions(next, fs::perms(0755));
    fs::rename(next, program);
  };
  put_in_place(judged + "another build");
  Json refused = error(h.call("launch_game", {{"payload", folder}}));
  EXPECT_EQ(refused["code"], "GAME_EXECUTABLE_UNTRUSTED");
  EXPECT_EQ(refused["message"],
            "The game program 'bin64/RUVO.bin' is not the file that the last check of the client "
            "verified; please "
            "check the client files again.");

  put_in_place(judged);
  Json launched = ok(h.call("launch_game", {{"payload", folder}}));
  ASSERT_TRUE(test::eventually([&] { return game_.starts().size() == 1; }));
  EXPECT_EQ(launched["pid"], game_.starts()[0]["pid"]);
  h.close_input();
  h.finish();
}

// The client as it lies, copied out of the game folder as the release to
// publish: its blobs are served from the copy, whatever then becomes of the
// game folder's files.
class HeadlessJudgedLaunchTest : public HeadlessLaunchTest {
 protected:
  void SetUp() override {
    HeadlessLaunchTest::SetUp();
    std::filesystem::copy(game_.path(), release_.file("client"),
                          std::filesystem::copy_options::recursive);
  }

  std::string release_file(const std::string& name) const {
    return release_.file("client/" + name);
  }
  std::string program() const { return game_.path() + "/bin64/RUVO.bin"; }
  Json check(Headless& h) {
    return ok(h.call("prepare_client_update", {{"payload", folder_}}, std::chrono::seconds(60)));
  }
  // Play under the session: the game starts, and the answer names it.
  void expect_the_game_starts(Headless& h) {
    Json launched = ok(h.call("launch_game", {{"payload", folder_}}));
    ASSERT_TRUE(test::eventually([&] { return game_.starts().size() == 1; }));
    EXPECT_EQ(launched["pid"], game_.starts()[0]["pid"]);
  }
  static std::vector<std::string> repaired_paths(const Json& plan) {
    std::vector<std::string> out;
    for (const Json& a : plan["repairActions"]) out.push_back(a["path"].get<std::string>());
    return out;
  }

  test::TempDir release_;
  const Json folder_ = {{"gameWorkingDirectory", game_.path()}};
};

// A release whose manifest marks the program optional, while the folder
// holds another build of it: the check lets the game start, and so does
// the launch.
TEST_F(HeadlessJudgedLaunchTest, AnOptionalProgramOfAnotherBuildStartsAsTheCheckLetsIt) {
  test::write_file(release_file("bin64/RUVO.bin"), test::read_file(program()) + "another build");
  dev::DevSecurityService::ReleaseOptions optional_program;
  optional_program.policies = {{"bin64/RUVO.bin", "optional"}};
  ASSERT_TRUE(service_.publish_release_from_folder(release_.file("client"), optional_program));
  Headless h(env({"LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)}));
  Json plan = check(h);
  EXPECT_EQ(plan["canLaunch"], true);
  EXPECT_EQ(repaired_paths(plan), std::vector<std::string>{"bin64/RUVO.bin"});

  ok(h.call("start_session", {{"payload", kSessionPayload}}));
  expect_the_game_starts(h);
  h.close_input();
  h.finish();
}

// The program changed in place with its size and time kept (a failing
// disk, the player's own tool), after a check that found it healthy: the
// launch refuses it for its digest, and the launcher forgets what made the
// check call it healthy, so the next check reports it, the repair mends it
// and the game starts.
TEST_F(HeadlessJudgedLaunchTest, AProgramChangedWithItsTimeKeptIsRefusedThenReportedAndMended) {
  ASSERT_TRUE(service_.publish_release_from_folder(release_.file("client")));
  Headless h(env({"LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)}));
  EXPECT_EQ(check(h)["canLaunch"], true);
  ok(h.call("start_session", {{"payload", kSessionPayload}}));

  struct stat before {};
  ASSERT_EQ(::stat(program().c_str(), &before), 0);
  {
    const std::string bytes = test::read_file(program());
    const off_t middle = static_cast<off_t>(bytes.size() / 2);
    const char changed = static_cast<char>(bytes[static_cast<std::size_t>(middle)] ^ 0x20);
    UniqueFd fd(::open(program().c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), &changed, 1, middle), 1);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, program().c_str(), times, 0), 0);

  Json refused = error(h.call("launch_game", {{"payload", folder_}}));
  EXPECT_EQ(refused["code"], "GAME_EXECUTABLE_UNTRUSTED") << refused.dump();
  Json plan = check(h);
  EXPECT_EQ(plan["canLaunch"], false);
  EXPECT_EQ(repaired_paths(plan), std::vector<std::string>{"bin64/RUVO.bin"});
  ok(h.call("apply_client_update", {{"payload", folder_}}, std::chrono::seconds(120)));
  EXPECT_TRUE(test::read_file(program()) == test::read_file(release_file("bin64/RUVO.bin")))
      << "the program was not mended";

  expect_the_game_starts(h);
  h.close_input();
  h.finish();
}

// Bytes appended to the program after a healthy check: neither launch road
// starts it, the test launch (which resets the runtime record first) no
// more than the launch under a session, whichever comes first.
TEST_F(HeadlessJudgedLaunchTest, AProgramChangedAfterTheCheckIsRefusedOnBothRoads) {
  ASSERT_TRUE(service_.publish_release_from_folder(release_.file("client")));
  for (const bool test_launch_first : {true, false}) {
    SCOPED_TRACE(test_launch_first ? "the test launch first" : "the session's launch first");
    test::write_file(program(), test::read_file(release_file("bin64/RUVO.bin")));
    Headless h(env({"LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)}));
    EXPECT_EQ(check(h)["canLaunch"], true);
    { std::ofstream(program(), std::ios::app) << "appended after the check"; }

    auto test_launch = [&] {
      Json refused = error(h.call("launch_game_without_session", {{"payload", folder_}}));
      EXPECT_EQ(refused["code"], "GAME_EXECUTABLE_UNTRUSTED") << refused.dump();
    };
    auto session_launch = [&] {
      ok(h.call("start_session", {{"payload", kSessionPayload}}));
      Json refused = error(h.call("launch_game", {{"payload", folder_}}));
      EXPECT_EQ(refused["code"], "GAME_EXECUTABLE_UNTRUSTED") << refused.dump();
    };
    if (test_launch_first) {
      test_launch();
      session_launch();
    } else {
      session_launch();
      test_launch();
    }
    test_launch();
    h.close_input();
    h.finish();
    EXPECT_TRUE(game_.starts().empty());
  }
}

}  // namespace
}  // namespace pelmo
