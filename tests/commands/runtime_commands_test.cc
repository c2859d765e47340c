// The runtime commands through the command table, against the development
// security service over real HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/runtime.h"
#include "dev_service.h"
#include "platform/process.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"

namespace pelmo::commands {
namespace {

using Json = nlohmann::json;

// Runs each command by name through the table against a service started for that test. Member
// order matters: data_ must exist before its path goes into LOCALAPPDATA, and table_ and state_
// before caller_. SetUp assigns state_ after caller_ was built, so caller_ has to work on state_
// itself for a call to see the new address.
class RuntimeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    use_address(service_.base_url());
    register_runtime_commands(table_);
  }

  // Replaces the whole launcher state, so a session, handshake or poisoning set earlier is lost;
  // call it before preparing any of these. A failed assertion here returns from this helper only
  // and does not stop the test that called it.
  void use_address(const std::string& address) {
    auto client = api::build_security_api_client(address);
    ASSERT_TRUE(client);
    state_ = make_launcher_state(std::move(client).value());
  }

  // One call, its answer parsed; `ok` tells which side it came back on.
  Json call(const std::string& name, bool expect_ok = true) {
    CommandAnswer answer = caller_.call(name);
    // An answer without text becomes JSON null, and its side is then not compared with expect_ok.
    if (answer.json.empty()) return nullptr;
    EXPECT_EQ(answer.ok, expect_ok) << name << ": " << answer.json;
    return Json::parse(answer.json);
  }

  // The diagnostics log goes to a folder of the test's own.
  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  dev::DevSecurityService service_;
  CommandTable table_;
  LauncherState state_{api::build_security_api_client("").value(), nullptr};
  test::CommandCaller caller_{table_, state_};
};

TEST_F(RuntimeCommandsTest, RuntimeConfigNeedsNeitherTheServiceNorTheRecord) {
  // The padded address should come back without its blanks and trailing slashes. Poisoning follows
  // this call because use_address would put a fresh state in its place.
  use_address(" http://127.0.0.1:1/// ");
  poison_runtime_state_for_test(state_);
  test::ScopedEnv dir("RUVO_GAME_WORKING_DIR", "  /games/client one  ");
  Json config = call("get_runtime_config");
  EXPECT_EQ(config["apiBaseUrl"], "http://127.0.0.1:1");
  EXPECT_EQ(config["launcherPipeName"], R"(\\.\pipe\ruvo_launcher_ipc)");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the profile is left open.
  EXPECT_EQ(config["launchProfile"].get<std::string>().rfind(R"(start bin64\RUVO.bin -ip:)", 0),
            0u);
  EXPECT_EQ(config["defaultGameWorkingDirectory"], "/games/client one");
  EXPECT_EQ(config["launcherVersion"], "0.9.9");
}

TEST(DefaultGameDirectory, FirstVariableDecidesWhenSet) {
  struct Case {
    std::optional<std::string> working_dir, directory, expected;
  } cases[] = {
      {"  /a b  ", "/other", "/a b"},
      {"   ", "/other", std::nullopt},  // set but blank: the second is not read
      {std::nullopt, " /second ", "/second"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string("\xff/bad"), "/fallback", "/fallback"},  // not UTF-8 counts as unset
  };
  for (const auto& c : cases) {
    // Both variables are set or unset for every row, so values from the machine's own environment
    // cannot decide the outcome.
    test::ScopedEnv a("RUVO_GAME_WORKING_DIR", c.working_dir);
    test::ScopedEnv b("RUVO_GAME_DIRECTORY", c.directory);
    EXPECT_EQ(default_game_directory_from_env(), c.expected) << c.working_dir.value_or("<unset>");
  }
}

TEST_F(RuntimeCommandsTest, IpcStatusWithAndWithoutHandshake) {
  Json bare = call("get_ipc_status");
  // Comparing the whole object also proves that the fields without a value are present as null,
  // not left out.
  EXPECT_EQ(bare,
            Json::parse(R"({"pipeName":"\\\\.\\pipe\\ruvo_launcher_ipc","hasActiveSession":false,
      "handshakeReceived":false,"dllVersion":null,"dllStatus":null,"nonce":null,"pid":null,
      "timestampUtc":null})"));

  ASSERT_TRUE(set_active_launch_session(state_, {"trace", "session"}));
  DllHandshakePayload h;
  h.type = "dll_handshake";
  h.dll_version = "2.1";
  h.dll_status = "ok";
  h.nonce = "n-1";
  h.pid = 4242;
  // The half second goes in with one digit, ".5Z", and is expected back with three, ".500Z".
  h.timestamp_utc = *parse_rfc3339("2026-01-02T03:04:05.5Z");
  ASSERT_TRUE(store_dll_handshake(state_, h));
  Json full = call("get_ipc_status");
  EXPECT_EQ(full["hasActiveSession"], true);
  EXPECT_EQ(full["handshakeReceived"], true);
  EXPECT_EQ(full["dllVersion"], "2.1");
  EXPECT_EQ(full["nonce"], "n-1");
  EXPECT_EQ(full["pid"], 4242);
  EXPECT_EQ(full["timestampUtc"], "2026-01-02T03:04:05.500Z");

  // Unlike get_runtime_config, this command needs the runtime record, so a poisoned record turns
  // its answer into an error.
  poison_runtime_state_for_test(state_);
  Json error = call("get_ipc_status", false);
  EXPECT_EQ(error["code"], "LAUNCHER_RUNTIME_UNAVAILABLE");
}

TEST_F(RuntimeCommandsTest, StopReasonIsHandedOutOnce) {
  ASSERT_TRUE(stop_game_with_reason(state_, "HEARTBEAT_DENIED", "stopped"));
  // The first read hands out the reason and clears it. In the second answer both stop fields are
  // gone altogether, while pid stays as null.
  EXPECT_EQ(call("get_game_process_state"),
            Json::parse(R"({"pid":null,"isRunning":false,"stopReasonCode":"HEARTBEAT_DENIED",
                            "stopMessage":"stopped"})"));
  EXPECT_EQ(call("get_game_process_state"), Json::parse(R"({"pid":null,"isRunning":false})"));
}

TEST_F(RuntimeCommandsTest, ResetLetsTheGameRunAndForgetsIt) {
  platform::SpawnOptions o;
  o.argv = {PELMO_FAKE_GAME_PATH, "sleep", "30"};
  auto game = platform::spawn_process(o);
  ASSERT_TRUE(game);
  // The pid is read now because the process object is moved into the state on the next line.
  std::uint32_t pid = game->pid();
  ASSERT_TRUE(track_game_process(state_, std::move(game).value()));
  auto hasher = platform::spawn_process(o);
  ASSERT_TRUE(hasher);
  {
    // The block gives the locked record back before the commands below need it. Only the hasher's
    // pid is stored; the test keeps the process object so that it can wait for it later.
    auto runtime = lock_runtime_state(state_);
    ASSERT_TRUE(runtime);
    (*runtime)->tracked_hasher_pid = hasher->pid();
  }
  EXPECT_EQ(call("get_game_process_state")["pid"], pid);

  EXPECT_EQ(call("reset_runtime_state"), nullptr);
  EXPECT_EQ(call("get_game_process_state"), Json::parse(R"({"pid":null,"isRunning":false})"));
  EXPECT_TRUE(platform::is_own_unreaped_child(pid)) << "the game keeps running";
  // Both children were started with the same options, so an early exit with code 1 comes from the
  // reset and not from the program's own end.
  auto ended = hasher->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 1) << "the hasher was terminated";
  // After the reset the state no longer tracks the game, so the test has to end it itself.
  EXPECT_TRUE(platform::terminate_own_child(pid));
}

TEST_F(RuntimeCommandsTest, ProbeReportsTheAddressAndTheHealthReply) {
  Json probe = call("probe_api");
  EXPECT_EQ(probe["apiBaseUrl"], service_.base_url());
  EXPECT_EQ(probe["status"], "ok");
  EXPECT_TRUE(probe["timestamp"].is_string());
  // A successful probe leaves a reading in the client's clock; the next test checks that a failed
  // one does not.
  EXPECT_TRUE(state_.client.clock().last_probe().has_value());
}

TEST_F(RuntimeCommandsTest, EmptyReplyIsRetriedOnlyByThePublicStatus) {
  service_.script_always("GET", "/health", dev::reply(200, ""));
  // A body of nothing but blanks and a line end counts as empty, just like the zero-length one
  // above.
  service_.script_always("GET", "/public-status", dev::reply(200, "  \r\n"));

  Json probe = call("probe_api", false);
  EXPECT_EQ(probe["code"], "SECURITY_API_EMPTY_RESPONSE");
  EXPECT_EQ(service_.requests_to("GET", "/health").size(), 1u);
  EXPECT_FALSE(state_.client.clock().last_probe().has_value()) << "a failed probe keeps the clock";

  Json status = call("get_public_server_status", false);
  EXPECT_EQ(status["code"], "SECURITY_API_EMPTY_RESPONSE");
  auto attempts = service_.requests_to("GET", "/public-status");
  ASSERT_EQ(attempts.size(), 2u);
  // Only the lower bound of the pause is checked, as a slow machine may stretch it. Two requests
  // in all mean one retry, after which the error is handed on.
  EXPECT_GE(attempts[1].received_mono - attempts[0].received_mono, std::chrono::milliseconds(350));
}

TEST_F(RuntimeCommandsTest, PublicStatusAsReadAndErrorsUnchanged) {
  Json status = call("get_public_server_status");
  EXPECT_TRUE(status["isOnline"].is_boolean());
  EXPECT_TRUE(status.contains("version"));

  service_.script_always("GET", "/public-status", dev::reply(404, "<html>nope</html>"));
  // Without this the successful call above would be counted too, and the check at the end would
  // find two requests instead of one.
  service_.clear_requests();
  Json error = call("get_public_server_status", false);
  EXPECT_EQ(error["code"], "SECURITY_API_HTTP_ERROR");
  // The message carries the status but nothing of the HTML body. The single request shows that a
  // 404, unlike an empty reply, is not tried again.
  EXPECT_EQ(
      error["message"],
      "The launcher service could not complete the request. Please try again. (404 Not Found)");
  EXPECT_EQ(service_.requests_to("GET", "/public-status").size(), 1u);
}

}  // namespace
}  // namespace pelmo::commands
