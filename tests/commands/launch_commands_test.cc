// The launch commands through the command table, against the development
// security service over real HTTP, with the fake game as the client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/command_table.h"
#include "common/base/date_time.h"
#include "dev_service.h"
#include "services/game_protection.h"
#include "support/answers.h"
#include "support/children.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"
#include "support/game_folder.h"
#include "support/temp_dir.h"

namespace pelmo::commands {
namespace {

using Json = nlohmann::json;
using test::eventually;

// Fills in the type and the nonce and leaves the other fields at their defaults. The tests using
// it ask whether a handshake is stored, not what it says.
DllHandshakePayload handshake(std::string nonce) {
  DllHandshakePayload h;
  h.type = "dll_handshake";
  h.nonce = std::move(nonce);
  return h;
}

// A complete start payload without an account. Tests copy it and alter single fields, so each
// refusal comes from the altered field.
const Json kSession = {
    {"userId", "u-1"}, {"launcherVersion", "0.9.9"}, {"gameVersion", "1.0"}, {"deviceId", "d-1"}};

// Runs the commands against a service on a local port and a fake game in a temporary folder. Tests
// look at three sides: the page's answer, the requests the service received, and the starts the
// game recorded.
class LaunchCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    auto client = api::build_security_api_client(service_.base_url());
    ASSERT_TRUE(client);
    // Replaces the state built with an empty address. The real client can be made no earlier,
    // because the port is known only once the service has started.
    state_ = make_launcher_state(std::move(client).value());
    register_launch_commands(table_);
    register_runtime_commands(table_);
  }
  void TearDown() override {
    // No game of a test outlives it.
    (void)stop_game_with_reason(state_, "TEST_OVER", "");
  }

  CommandAnswer raw(const std::string& name, const Json& args) {
    return caller_.call(name, args.dump());
  }
  // A command may answer with no text at all, which becomes a JSON null here, since parsing an
  // empty string would throw. A refused call is recorded as a failure, but the test goes on.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    CommandAnswer a = raw(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json.empty() ? Json() : Json::parse(a.json);
  }
  Json error(const std::string& name, const Json& args = Json::object()) {
    CommandAnswer a = raw(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return a.json.empty() ? Json() : Json::parse(a.json);
  }
  Json start_session(Json payload = kSession) {
    return ok("start_session", {{"payload", payload}});
  }
  // The answer of either kind.
  Json launch(const std::string& command, const std::string& folder) {
    CommandAnswer a = raw(command, {{"payload", {{"gameWorkingDirectory", folder}}}});
    return a.json.empty() ? Json() : Json::parse(a.json);
  }
  // Takes both ids from the reply of start_session, so the heartbeat belongs to a session the
  // service knows.
  static Json beat(const Json& session) {
    return {{"payload",
             {{"launchSessionId", session["launchSessionId"]}, {"traceId", session["traceId"]}}}};
  }
  bool game_running() { return ok("get_game_process_state")["isRunning"] == true; }
  // Signs in over plain HTTP, past the launcher's commands, so the launcher's state holds nothing
  // of the account. The login shows up in the service's request log, which is why the test using
  // it filters by path.
  std::string live_token() {
    httplib::Client client("127.0.0.1", service_.port());
    auto res = client.Post("/auth/login", R"({"username":"demo","password":"demo-password"})",
                           "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body).value("authToken", "") : "";
  }

  // The order of the members matters. The environment entries take their paths from data_ and
  // game_, and caller_ is built from table_ and state_, so those must be declared first.
  // Destruction runs backwards, which restores the variables before the folders go.
  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  test::GameFolder game_;
  // Started games inherit this variable and write their starts to the file it names, which is what
  // game_.starts() reads back.
  test::ScopedEnv record_{"FAKE_GAME_RECORD", game_.record_path()};
  dev::DevSecurityService service_;
  CommandTable table_;
  LauncherState state_{api::build_security_api_client("").value(), nullptr};
  test::CommandCaller caller_{table_, state_};
};

TEST_F(LaunchCommandsTest, ChecksInOrderBeforeAnythingIsSent) {
  // The payload is taken by value, so kSession and blank4 stay unchanged and calls can be nested
  // to set two fields.
  auto with = [](Json payload, const char* key, Json value) {
    payload[key] = std::move(value);
    return payload;
  };
  // With all four fields blank, the message shows which check runs first. Filling in userId moves
  // the error on to the launcher version, and filling that in as well moves it on to the game
  // version.
  const Json blank4 = {
      {"userId", " "}, {"launcherVersion", ""}, {"gameVersion", "\t"}, {"deviceId", " "}};
  struct Case {
    std::string command;
    Json payload;
    std::string message;
  } cases[] = {
      {"start_session", blank4, "User ID must not be empty."},
      {"start_session", with(blank4, "userId", "u"), "Launcher version must not be empty."},
      {"start_session", with(with(blank4, "userId", "u"), "launcherVersion", "v"),
       "Game version must not be empty."},
      {"start_session", with(kSession, "deviceId", "\u00a0"), "Device ID must not be empty."},
      {"start_session", with(with(kSession, "authToken", "tok"), "accountUsername", "   "),
       "Auth token and account username must both be provided for secure launcher sessions."},
      {"start_session", with(kSession, "accountUsername", "demo"),
       "Auth token and account username must both be provided for secure launcher sessions."},
      {"send_heartbeat",
       {{"launchSessionId", " "}, {"traceId", ""}},
       "Launch session ID must not be empty."},
      {"send_heartbeat",
       {{"launchSessionId", "ls"}, {"traceId", " "}},
       "Trace ID must not be empty."},
      {"send_heartbeat",
       {{"launchSessionId", "ls"}, {"traceId", "t"}, {"status", " \n"}},
       "Heartbeat status must not be empty."},
      {"launch_game",
       {{"gameWorkingDirectory", "  "}},
       "Please start the launcher session again before trying this action."},
  };
  for (const Case& c : cases) {
    Json e = error(c.command, {{"payload", c.payload}});
    EXPECT_EQ(e["message"], c.message) << c.command << " " << c.payload.dump();
    // Refused input carries a message without a code, while the absent session of launch_game has
    // both. Its row also has a blank folder, so the session is checked before the folder.
    EXPECT_EQ(e.contains("code"), c.command == "launch_game") << e.dump();
  }
  // The raw text is compared because this answer is a JSON string, quotes included, and not an
  // object with a message.
  EXPECT_EQ(
      raw("start_session", Json::object()).json,
      R"("invalid args `payload` for command `start_session`: command start_session missing required key payload")");
  EXPECT_EQ(error("launch_game_without_session", {{"payload", {{"language", "en"}}}}),
            "invalid args `payload` for command `launch_game_without_session`: missing field "
            "`gameWorkingDirectory`");
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(game_.starts().empty());
}

TEST_F(LaunchCommandsTest, StartBodyIsSentByteForByte) {
  // Set before the first request, so the login and both starts happen under the same shifted
  // clock.
  service_.set_clock_skew(std::chrono::hours(3));
  const std::string token = live_token();
  // The four plain fields must arrive with their padding, while the token and the account name are
  // trimmed. The expected body below therefore has " u 1 " next to "demo".
  Json padded = {
      {"userId", " u 1 "}, {"launcherVersion", "0.9.9 "},      {"gameVersion", " 1.0"},
      {"deviceId", "d\t"}, {"authToken", "  " + token + "\n"}, {"accountUsername", " demo "}};
  Json with_account = start_session(padded);
  // A blank token without an account name counts as no account: the start succeeds and its body
  // has no account_auth member.
  Json without_account = start_session({{"userId", "u"},
                                        {"launcherVersion", "v"},
                                        {"gameVersion", "g"},
                                        {"deviceId", "d"},
                                        {"authToken", "  "}});
  auto sent = service_.requests_to("POST", "/launch/start");
  ASSERT_EQ(sent.size(), 2u);

  // The form of a random UUID without its dashes: 12 + 1 + 3 + 1 + 15 makes 32 hex digits, with
  // the version digit 4 in place 13 and the variant digit 8, 9, a or b in place 17.
  const std::regex trace_form("^trace_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  const Json replies[] = {with_account, without_account};
  for (std::size_t i = 0; i < 2; ++i) {
    Json body = Json::parse(sent[i].body);
    std::string trace = body["trace_id"];
    EXPECT_TRUE(std::regex_match(trace, trace_form)) << trace;
    EXPECT_EQ(replies[i]["traceId"], trace);
    // The trace id and the time differ in every run, so they are taken from the body and put into
    // the expected text. All the rest is literal, which pins the order of the members, the escapes
    // and the absence of spaces.
    std::string at = body["requested_at"];
    std::string expected =
        i == 0
            ? R"({"user_id":" u 1 ","launcher_version":"0.9.9 ","game_version":" 1.0","device_id":"d\t",)"
              R"("account_auth":{"auth_token":")" +
                  token + R"(","account_username":"demo"},"trace_id":")" + trace +
                  R"(","requested_at":")" + at + R"("})"
            : R"({"user_id":"u","launcher_version":"v","game_version":"g","device_id":"d","trace_id":")" +
                  trace + R"(","requested_at":")" + at + R"("})";
    EXPECT_EQ(sent[i].body, expected);
    EXPECT_EQ(sent[i].header("Content-Type"), "application/json");
    // On the service's clock, three hours ahead of ours.
    auto requested = parse_rfc3339(at);
    ASSERT_TRUE(requested) << at;
    // The time of receipt is on our own clock, so the difference should be the skew of 3 * 3600 *
    // 1000 = 10800000 ms. The five seconds of tolerance cover the time the request takes.
    std::int64_t ahead_ms = requested->unix_millis() - sent[i].received_at.unix_millis();
    EXPECT_NEAR(static_cast<double>(ahead_ms), 3 * 3600 * 1000.0, 5000.0) << at;
    EXPECT_EQ(at.back(), 'Z');
  }
  EXPECT_NE(with_account["traceId"], without_account["traceId"]);
  EXPECT_EQ(with_account["sessionStatus"], "started");
  EXPECT_EQ(
      with_account["policy"],
      Json::parse(R"({"name":"standard","heartbeatIntervalSeconds":30,"sessionTtlSeconds":3600,)"
                  R"("allowedDllStatuses":["ok"],"requireLauncher":true})"));
  // The last session to start is the active one.
  auto active = require_active_launch_session(state_);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->trace_id, without_account["traceId"]);
  EXPECT_EQ(active->launch_session_id, without_account["launchSessionId"]);
}

// Makes the service drop the connection after taking the request, so the client cannot tell
// whether the start was carried out.
dev::ScriptedReply no_reply() {
  dev::ScriptedReply r;
  r.close_without_reply = true;
  return r;
}

TEST_F(LaunchCommandsTest, StartRepliesAndWhatIsKept) {
  // This session and its handshake are what each failing start below must leave in place.
  Json first = start_session();
  ASSERT_TRUE(store_dll_handshake(state_, handshake("n")));
  // Differs from the dev service's usual reply on purpose: an expiry with an offset and a
  // fraction, a status other than "started", an empty list and an extra protection member that
  // must do no harm.
  const std::string good =
      R"({"launch_session_id":"ls-x","launch_token":"lt","expires_at":"2030-01-01T10:00:00.5+02:00","session_status":"running",)"
      R"("policy":{"name":"strict","heartbeat_interval_seconds":15,"session_ttl_seconds":60,"allowed_dll_statuses":[],)"
      R"("require_launcher":false,"protection":{"level":9}}})";
  struct Case {
    std::string name;
    dev::ScriptedReply reply;
    std::string code;  // empty: success
  } cases[] = {
      {"empty success", dev::reply(200, ""), "SECURITY_API_EMPTY_RESPONSE"},
      {"policy without require_launcher",
       dev::reply(
           200,
           R"({"launch_session_id":"a","launch_token":"b","expires_at":"2030-01-01T00:00:00Z",)"
           R"("policy":{"name":"n","heartbeat_interval_seconds":1,"session_ttl_seconds":1,"allowed_dll_statuses":[]}})"),
       "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {"no policy",
       dev::reply(
           200,
           R"({"launch_session_id":"a","launch_token":"b","expires_at":"2030-01-01T00:00:00Z"})"),
       "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {"negative interval",
       dev::reply(
           200,
           R"({"launch_session_id":"a","launch_token":"b","expires_at":"2030-01-01T00:00:00Z",)"
           R"("policy":{"name":"n","heartbeat_interval_seconds":-1,"session_ttl_seconds":1,"allowed_dll_statuses":[],"require_launcher":true}})"),
       "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {"service refusal", dev::reply(403, R"({"error":{"code":"LAUNCH_BLOCKED","message":"No."}})"),
       "LAUNCH_BLOCKED"},
      // On the connection the first start left open: the start is never sent
      // a second time.
      {"closed without a reply", no_reply(), "SECURITY_API_REQUEST_FAILED"},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, because the log keeps growing. Exactly one more request shows
    // that the failed start was sent and was not repeated.
    const std::size_t starts_before = service_.requests_to("POST", "/launch/start").size();
    service_.script("POST", "/launch/start", {c.reply});
    Json e = error("start_session", {{"payload", kSession}});
    EXPECT_EQ(e["code"], c.code) << c.name << " " << e.dump();
    // Nothing of the failed start was kept: the first session and its
    // handshake are still there.
    EXPECT_EQ(require_active_launch_session(state_)->launch_session_id, first["launchSessionId"])
        << c.name;
    EXPECT_TRUE(require_dll_handshake(state_)) << c.name;
    EXPECT_EQ(service_.requests_to("POST", "/launch/start").size(), starts_before + 1) << c.name;
  }

  service_.script("POST", "/launch/start", {dev::reply(200, good)});
  Json second = start_session();
  // The expiry is turned into UTC with milliseconds: 10:00:00.5 at +02:00 becomes 08:00:00.500Z.
  // The page gets "started" although the service said "running", and the protection member is not
  // passed on.
  EXPECT_EQ(
      second,
      Json::parse(
          R"({"traceId":")" + second["traceId"].get<std::string>() +
          R"(","launchSessionId":"ls-x","launchToken":"lt","expiresAt":"2030-01-01T08:00:00.500Z",)"
          R"("policy":{"name":"strict","heartbeatIntervalSeconds":15,"sessionTtlSeconds":60,)"
          R"("allowedDllStatuses":[],"requireLauncher":false},"sessionStatus":"started"})"));
  EXPECT_NE(second["traceId"], first["traceId"]);
  EXPECT_EQ(require_active_launch_session(state_)->launch_session_id, "ls-x");
  // A handshake belongs to the session it was made in, so a successful start drops the earlier
  // one.
  EXPECT_EQ(require_dll_handshake(state_).error().code, "DLL_HANDSHAKE_MISSING");
}

TEST_F(LaunchCommandsTest, HeartbeatReplies) {
  Json session = start_session();
  // A real process is needed, since the cases differ in whether it survives the heartbeat. One
  // game serves them all, so the row that stops it has to stay last.
  Json launched = ok("launch_game", {{"payload", {{"gameWorkingDirectory", game_.path()}}}});
  pid_t pid = launched["pid"].get<pid_t>();
  struct Case {
    std::string reply;  // the body of a 200, or a whole scripted error
    // Zero scripts nothing and lets the development service answer for itself.
    int status;
    std::string answer;  // the page's answer, or the error code
    bool game_stops;
  } cases[] = {
      {"", 0, R"({"traceId":"T","allowed":true,"sessionStatus":"running"})",
       false},  // the service's own
      {R"({"allowed":true,"session_status":"denied"})", 200,
       R"({"traceId":"T","allowed":true,"sessionStatus":"denied"})", false},
      {R"({"allowed":false,"session_status":"expired","message":"m"})", 200,
       R"({"traceId":"T","allowed":false,"sessionStatus":"expired"})", false},
      {R"({"allowed":false,"session_status":"completed"})", 200,
       R"({"traceId":"T","allowed":false,"sessionStatus":"completed"})", false},
      {R"({"allowed":false,"session_status":"Denied"})", 200, "SECURITY_API_RESPONSE_DECODE_FAILED",
       false},
      {R"({"session_status":"denied"})", 200, "SECURITY_API_RESPONSE_DECODE_FAILED", false},
      {R"({"error":{"code":"ERR_SESSION_EXPIRED","message":"Gone."}})", 401, "ERR_SESSION_EXPIRED",
       false},
      {R"({"allowed":false,"session_status":"denied"})", 200,
       R"({"traceId":"T","allowed":false,"sessionStatus":"denied"})", true},
  };
  // The game is stopped for one combination: allowed is false and the status is "denied". Denied
  // with allowed true leaves it running, and so do expired and completed. "Denied" with a capital
  // is no known status and fails to decode, and a service error does not stop the game either.
  for (const Case& c : cases) {
    if (c.status != 0)
      service_.script("POST", "/launch/heartbeat", {dev::reply(c.status, c.reply)});
    CommandAnswer a = raw("send_heartbeat", beat(session));
    std::string got = a.ok ? a.json : Json::parse(a.json).value("code", "");
    std::string expected = c.answer;
    // Puts the session's real trace id in place of the three characters "T", quotes included.
    // Error codes do not contain them and stay as they are.
    if (auto t = expected.find("\"T\""); t != std::string::npos) {
      expected.replace(t, 3, Json(session["traceId"]).dump());
    }
    EXPECT_EQ(got, expected) << c.reply;
    if (c.game_stops) {
      // The process may take a moment to end after the answer, so its death is waited for.
      // Survival is checked once, right after the answer.
      EXPECT_TRUE(eventually([&] { return test::is_dead(pid); })) << c.reply;
    } else {
      EXPECT_FALSE(test::is_dead(pid)) << c.reply;
    }
  }
  // The launcher's own record must follow too, not just the process.
  EXPECT_TRUE(eventually([&] { return !game_running(); }));
}

TEST_F(LaunchCommandsTest, HeartbeatBodyAndTexts) {
  struct Case {
    Json payload;
    std::string body_start;  // the body up to sent_at
  } cases[] = {
      {{{"launchSessionId", "ls"}, {"traceId", "t"}},
       R"({"launch_session_id":"ls","status":"running","trace_id":"t",)"},
      {{{"launchSessionId", "ls"}, {"traceId", "t"}, {"status", nullptr}},
       R"({"launch_session_id":"ls","status":"running","trace_id":"t",)"},
      {{{"launchSessionId", " ls "}, {"traceId", " t"}, {"status", " running\t"}},
       R"({"launch_session_id":" ls ","status":"running","trace_id":" t",)"},
      {{{"launchSessionId", "ls"}, {"traceId", "t"}, {"status", "paused"}},
       R"({"launch_session_id":"ls","status":"paused","trace_id":"t",)"},
  };
  // An absent or null status is sent as "running", and a given one is trimmed. The ids go out as
  // they came, so " ls " keeps its blanks.
  for (const auto& c : cases) {
    service_.clear_requests();
    // The reply is scripted because these ids belong to no session of the service, which would
    // refuse them.
    service_.script("POST", "/launch/heartbeat",
                    {dev::reply(200, R"({"allowed":true,"session_status":"running"})")});
    Json answer = ok("send_heartbeat", {{"payload", c.payload}});
    EXPECT_EQ(answer["traceId"], c.payload["traceId"]);
    auto sent = service_.requests_to("POST", "/launch/heartbeat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.substr(0, c.body_start.size()), c.body_start);
    Json body = Json::parse(sent[0].body);
    EXPECT_TRUE(parse_rfc3339(body["sent_at"].get<std::string>()));
    // Four members are the three in the compared beginning and sent_at, so nothing else may be
    // added to the body.
    EXPECT_EQ(body.size(), 4u);
  }
  // Ids of no session known to the launcher are sent all the same; the
  // development service does not know them either.
  EXPECT_EQ(error("send_heartbeat",
                  {{"payload", {{"launchSessionId", "nope"}, {"traceId", "t"}}}})["code"],
            "ERR_INVALID_LAUNCH_CONTEXT");
}

TEST_F(LaunchCommandsTest, Sequences) {
  // The game ended before anyone looked: the next launch settles it, and the
  // session went with it.
  start_session();
  {
    // Makes the game exit by itself with code 0. The variable is restored at the end of the block,
    // so the later game keeps running until it is stopped.
    test::ScopedEnv exits("FAKE_GAME_EXIT", "0");
    Json first = ok("launch_game", {{"payload", {{"gameWorkingDirectory", game_.path()}}}});
    // Waits until the ended process has been collected, without asking the launcher for its state.
    // A launch made earlier could still find the game running.
    ASSERT_TRUE(eventually(
        [&] { return !platform::is_own_unreaped_child(first["pid"].get<std::uint32_t>()); }));
  }
  // The answer is the absent session and not GAME_ALREADY_RUNNING: the ended game is settled
  // first, and its session is cleared with it.
  EXPECT_EQ(launch("launch_game", game_.path())["code"], "ACTIVE_SESSION_MISSING");
  start_session();

  // A bad folder keeps the session.
  EXPECT_EQ(launch("launch_game", game_.file("missing"))["code"], "GAME_FOLDER_NOT_FOUND");
  Json launched = launch("launch_game", game_.path());
  EXPECT_TRUE(launched.contains("pid")) << launched.dump();
  EXPECT_EQ(launched["launchSessionId"], require_active_launch_session(state_)->launch_session_id);
  // The two starts are the game that exited at once and this one; the refused launches in between
  // added none. Waiting before the stop gives the game time to record its start.
  ASSERT_TRUE(eventually([&] { return game_.starts().size() == 2u; }));
  ASSERT_TRUE(stop_game_with_reason(state_, "TEST", ""));
  ASSERT_TRUE(eventually([&] { return !game_running(); }));

  // A launch without session resets the record even when its folder is bad.
  start_session();
  ASSERT_TRUE(store_dll_handshake(state_, handshake("n2")));
  // The path names something inside the game folder instead of the folder itself. The launch
  // fails, yet the session and the handshake are already gone, unlike with launch_game, which
  // keeps them for a bad folder.
  EXPECT_EQ(launch("launch_game_without_session", game_.path() + "/bin64/RUVO.bin")["code"],
            "GAME_FOLDER_INVALID");
  EXPECT_EQ(require_active_launch_session(state_).error().code, "ACTIVE_SESSION_MISSING");
  EXPECT_EQ(require_dll_handshake(state_).error().code, "DLL_HANDSHAKE_MISSING");
  EXPECT_EQ(game_.starts().size(), 2u);
}

TEST_F(LaunchCommandsTest, ARefusingProtectionStepEndsTheCommand) {
  // Notes the step it is asked about and refuses it, so the list shows which steps were reached
  // and in what order.
  struct Refusing : services::GameProtection {
    std::vector<services::ProtectionStep> steps;
    Result<Unit> run(const services::ProtectionContext& context) override {
      steps.push_back(context.step);
      return unexpected(app_error("PROTECTION_REFUSED", "Refused."));
    }
  };
  auto refusing = std::make_shared<Refusing>();
  services::set_game_protection(refusing);
  Json session = start_session();
  EXPECT_EQ(launch("launch_game", game_.path())["code"], "PROTECTION_REFUSED");
  EXPECT_EQ(error("send_heartbeat", beat(session))["code"], "PROTECTION_REFUSED");
  // The protection is set outside the fixture and would go on refusing in later tests. It is taken
  // out before the checks, while the test's own pointer keeps the recorded steps readable.
  services::set_game_protection(nullptr);
  EXPECT_EQ(refusing->steps,
            (std::vector<services::ProtectionStep>{services::ProtectionStep::kGameStart,
                                                   services::ProtectionStep::kHeartbeat}));
  // The refusal comes before the action itself: no process was started and no heartbeat left the
  // launcher.
  EXPECT_TRUE(game_.starts().empty());
  EXPECT_TRUE(service_.requests_to("POST", "/launch/heartbeat").empty());
  // The refused launch kept the session.
  EXPECT_TRUE(require_active_launch_session(state_));
}

TEST_F(LaunchCommandsTest, SimultaneousLaunchesStartOneGame) {
  test::FakeApp app;
  // Twenty rounds give the two launches many chances to overlap. Each round starts a session of
  // its own, since the one before went with its game.
  for (int pair = 0; pair < 20; ++pair) {
    start_session();
    test::AnswerSink sink;
    std::string args = Json{{"payload", {{"gameWorkingDirectory", game_.path()}}}}.dump();
    NativeCall a{"launch_game", args, false, sink.answer_for(0)};
    NativeCall b{"launch_game", args, false, sink.answer_for(1)};
    // Calls the table directly with answers going to the sink, so the second launch is handed over
    // without first waiting for the answer to the first.
    ASSERT_TRUE(table_.invoke(app, state_, a));
    ASSERT_TRUE(table_.invoke(app, state_, b));
    ASSERT_TRUE(sink.wait_for(2, std::chrono::seconds(20)));
    CommandAnswer first = sink.of(0).at(0), second = sink.of(1).at(0);
    // Either call may win, but exactly one has to. Two successes would mean two games, and two
    // refusals would mean that the launches blocked each other.
    ASSERT_NE(first.ok, second.ok) << first.json << " / " << second.json;
    Json refused = Json::parse(first.ok ? second.json : first.json);
    EXPECT_EQ(refused["code"], "GAME_ALREADY_RUNNING");
    // Each pair's one game records its start before it is stopped.
    ASSERT_TRUE(
        eventually([&] { return game_.starts().size() == static_cast<std::size_t>(pair + 1); }));
    ASSERT_TRUE(stop_game_with_reason(state_, "TEST", ""));
    ASSERT_TRUE(eventually([&] { return !game_running(); }));
  }
  // After twenty stopped games, no ended child may be left uncollected.
  EXPECT_TRUE(test::own_zombies().empty());
}

}  // namespace
}  // namespace pelmo::commands
