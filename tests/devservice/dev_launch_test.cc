// The development service's launch area over real HTTP: what it accepts,
// the sessions it keeps and the answers the launcher's calls get.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "dev_service.h"

namespace pelmo::dev {
namespace {

using Json = nlohmann::json;

// Drives the launch endpoints of a running development service with JSON bodies and checks the
// status and the parsed reply. The static builders make request bodies that are valid as they
// stand, and the tests spoil or extend them for the case at hand. A session comes from
// open_session, whose reply supplies the id that later heartbeats and validations carry together
// with a trace id. Each test gets a fresh service from the fixture, so sessions and a changed
// lifetime do not leak between tests.
class DevLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  // Status and parsed body (null when it is not JSON).
  std::pair<int, Json> post(const std::string& path, const Json& body) {
    return post_text(path, body.dump());
  }
  // Takes the body as raw text so that a test can also send what is not JSON; post goes through
  // here after serializing.
  std::pair<int, Json> post_text(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", service_.port());
    auto res = client.Post(path.c_str(), body, "application/json");
    if (!res) {
      // The ASSERT macros return void and cannot be used in a function with a result, so the
      // failure is recorded here and the caller carries on with status 0.
      ADD_FAILURE() << path << ": no reply";
      return {0, nullptr};
    }
    return {res->status, Json::parse(res->body, nullptr, false)};
  }

  static Json start_body(const std::string& trace) {
    return {{"user_id", "u"},      {"launcher_version", "0.9.9"},
            {"game_version", "1"}, {"device_id", "d"},
            {"trace_id", trace},   {"requested_at", "2026-01-01T00:00:00Z"}};
  }
  Json open_session(const std::string& trace) {
    auto [status, reply] = post("/launch/start", start_body(trace));
    EXPECT_EQ(status, 200) << reply.dump();
    return reply;
  }
  // The trace is a separate argument rather than taken from the session, so a test can pair one
  // session's id with another's trace.
  static Json beat(const Json& session, const std::string& trace) {
    return {{"launch_session_id", session["launch_session_id"]},
            {"status", "running"},
            {"trace_id", trace},
            {"sent_at", "2026-01-01T00:00:00Z"}};
  }
  static Json validation(const Json& session, const std::string& trace,
                         const std::string& dll_status) {
    return {{"launch_session_id", session["launch_session_id"]},
            {"dll_version", "1.0"},
            {"dll_status", dll_status},
            {"nonce", "n"},
            {"trace_id", trace},
            {"validated_at", "2026-01-01T00:00:00Z"}};
  }

  DevSecurityService service_;
};

TEST_F(DevLaunchTest, StartChecksTheBodyAndTheAccount) {
  Json with_stranger = start_body("trace_a");
  with_stranger["account_auth"] = {{"auth_token", "nope"}, {"account_username", "demo"}};
  Json missing_trace = start_body("trace_a");
  missing_trace.erase("trace_id");
  // The first three bodies fail on their form and get 400; the last is well formed but carries a
  // token that no sign-in issued, hence 401.
  const std::pair<std::string, int> refused[] = {
      {"[]", 400}, {"not json", 400}, {missing_trace.dump(), 400}, {with_stranger.dump(), 401}};
  for (const auto& [body, status] : refused) {
    auto [got, reply] = post_text("/launch/start", body);
    EXPECT_EQ(got, status) << body;
    EXPECT_TRUE(reply["error"]["code"].is_string()) << reply.dump();
  }
  // Checked before the first successful start, so a refused request that still left a session
  // behind would show here.
  EXPECT_EQ(service_.launch_session_count(), 0u);

  // A live sign-in of that very account opens a session.
  auto [login_status, login] =
      post("/auth/login", {{"username", "demo"}, {"password", "demo-password"}});
  // Fatal, because the next request needs the token from this reply.
  ASSERT_EQ(login_status, 200);
  Json signed_in = start_body("trace_a");
  signed_in["account_auth"] = {{"auth_token", login["authToken"]}, {"account_username", "demo"}};
  auto [status, reply] = post("/launch/start", signed_in);
  ASSERT_EQ(status, 200) << reply.dump();
  // Compared as parsed values, so the order of the keys does not matter. The 3600 seconds are the
  // lifetime when no test has set another.
  EXPECT_EQ(reply["policy"],
            Json::parse(
                R"({"name":"standard","heartbeat_interval_seconds":30,"session_ttl_seconds":3600,)"
                R"("allowed_dll_statuses":["ok"],"require_launcher":true})"));
  // The second session is opened without account_auth, which also shows that a start needs no
  // sign-in.
  EXPECT_NE(reply["launch_session_id"], open_session("trace_b")["launch_session_id"]);
}

TEST_F(DevLaunchTest, ValidationDecidesWhatHeartbeatsSay) {
  // Both sessions are live, so trace_b is a known trace when it is sent with the first session's
  // id; the 404 shows that id and trace must belong together.
  Json allowed = open_session("trace_a");
  Json denied = open_session("trace_b");
  struct Step {
    std::string path;
    Json body;
    int status;
    std::string reply;  // the exact body, or the error code
  } steps[] = {
      {"/launch/heartbeat", beat(allowed, "trace_a"), 200,
       R"({"allowed":true,"session_status":"running"})"},
      {"/launch/heartbeat", beat(allowed, "trace_b"), 404, "ERR_INVALID_LAUNCH_CONTEXT"},
      {"/launch/validate", validation(allowed, "trace_b", "ok"), 404, "ERR_INVALID_LAUNCH_CONTEXT"},
      {"/launch/validate", validation(allowed, "trace_a", "ok"), 200,
       R"({"allowed":true,"message":"The game module was verified.","session_status":"validated"})"},
      {"/launch/heartbeat", beat(allowed, "trace_a"), 200,
       R"({"allowed":true,"session_status":"running"})"},
      {"/launch/validate", validation(denied, "trace_b", "tampered"), 200,
       R"({"allowed":false,"message":"The game module status \"tampered\" is not allowed.","session_status":"denied"})"},
      {"/launch/heartbeat", beat(denied, "trace_b"), 200,
       R"({"allowed":false,"session_status":"denied"})"},
      {"/telemetry/discord-sdk", {{"event", "ready"}}, 200, R"({"recorded":true})"},
  };
  // The order matters: the first heartbeat comes before any validation and is already allowed, and
  // the denied session's heartbeat follows the validation that denied it.
  for (const Step& s : steps) {
    auto [status, reply] = post(s.path, s.body);
    EXPECT_EQ(status, s.status) << s.path << " " << s.body.dump();
    // Dumping the parsed reply gives compact text with sorted keys, so the expected bodies are
    // written in that form, for example allowed before session_status. Other statuses are compared
    // by error code alone, leaving the message free.
    EXPECT_EQ(status == 200 ? reply.dump() : reply["error"]["code"].get<std::string>(), s.reply)
        << s.path;
  }
}

TEST_F(DevLaunchTest, SessionsPastTheirLifetimeHaveExpired) {
  // Set before the session is opened. With a lifetime of zero the session has run out by the next
  // request, so the test needs no sleep.
  service_.set_launch_session_ttl(std::chrono::seconds(0));
  Json session = open_session("trace_a");
  EXPECT_EQ(session["policy"]["session_ttl_seconds"], 0);
  // Id and trace match here, so the answer is 401 for expiry and not the 404 of an unknown pair.
  auto [status, reply] = post("/launch/heartbeat", beat(session, "trace_a"));
  EXPECT_EQ(status, 401);
  EXPECT_EQ(reply["error"]["code"], "ERR_SESSION_EXPIRED");
}

}  // namespace
}  // namespace pelmo::dev
