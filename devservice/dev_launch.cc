// Launch sessions and the game module's telemetry: /launch/start,
// /launch/validate, /launch/heartbeat and /telemetry/discord-sdk.
//
// A session is known by its id together with the trace id it was opened
// with. Its policy is fixed: "standard", heartbeats every 30 s, the session
// lifetime (3600 s unless a test changes it), the module status "ok" only,
// the launcher required. A validation with an allowed status marks the
// session "validated", any other status "denied"; heartbeats then answer
// "running", or not allowed and "denied" for a denied session. Any other
// denial a test wants comes from scripting the endpoint.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/json/record.h"
#include "dev_service_state.h"
#include "models/launch.h"

namespace pelmo::dev {
namespace {

using State = DevSecurityService::State;
using Session = State::LaunchSession;

const std::vector<std::string> kAllowedDllStatuses = {"ok"};
constexpr std::uint64_t kHeartbeatIntervalSeconds = 30;

// The service's clock, skewed as its /health reports it; mu held.
UtcDateTime service_now(const State& s) {
  return UtcDateTime::from_unix_millis(UtcDateTime::now().unix_millis() + s.clock_skew.count());
}

// The body read as the launcher's own request record; false (with the reply
// sent) when it is not one.
template <class T>
bool read_body(const httplib::Request& req, httplib::Response& res, T& out) {
  auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    reply_json(res, 400, envelope("DEV_BAD_REQUEST", "The request body is not a JSON object."));
    return false;
  }
  auto record = json::from_value<T>(body);
  if (!record) {
    reply_json(res, 400,
               envelope("DEV_BAD_REQUEST", "The request body is not valid: " + record.error()));
    return false;
  }
  out = std::move(*record);
  return true;
}

// The session the ids name; nullptr with the reply sent when it is unknown
// or expired. mu held.
Session* find_session(State& s, const std::string& id, const std::string& trace_id,
                      httplib::Response& res) {
  auto it = s.launch_sessions.find(id);
  if (it == s.launch_sessions.end() || it->second.trace_id != trace_id) {
    reply_json(res, 404,
               envelope("ERR_INVALID_LAUNCH_CONTEXT",
                        "The launch session is not known to the security service."));
    return nullptr;
  }
  if (service_now(s) >= it->second.expires_at) {
    reply_json(
        res, 401,
        envelope("ERR_SESSION_EXPIRED", "The launch session has expired. Please start it again."));
    return nullptr;
  }
  return &it->second;
}

void start(State& s, const httplib::Request& req, httplib::Response& res) {
  LaunchStartRequest body;
  if (!read_body(req, res, body)) return;
  std::lock_guard lock(s.mu);
  if (body.account_auth &&
      !s.account_for(body.account_auth->auth_token, body.account_auth->account_username)) {
    return reply_json(res, 401,
                      envelope("AUTH_SESSION_INVALID", "The sign-in is no longer valid."));
  }
  std::string id =
      "ls_" + std::to_string(s.next_launch_session++) + "_" + random_token().substr(0, 12);
  Session session;
  session.trace_id = body.trace_id;
  UtcDateTime now = service_now(s);
  session.expires_at = UtcDateTime{now.seconds + s.launch_session_ttl.count(), now.nanos};
  s.launch_sessions[id] = session;
  nlohmann::ordered_json out;
  out["launch_session_id"] = id;
  out["launch_token"] = random_token();
  out["expires_at"] = format_rfc3339(session.expires_at);
  out["policy"] = {{"name", "standard"},
                   {"heartbeat_interval_seconds", kHeartbeatIntervalSeconds},
                   {"session_ttl_seconds", s.launch_session_ttl.count()},
                   {"allowed_dll_statuses", kAllowedDllStatuses},
                   {"require_launcher", true}};
  reply_json(res, 200, out.dump());
}

void validate(State& s, const httplib::Request& req, httplib::Response& res) {
  LaunchValidateRequest body;
  if (!read_body(req, res, body)) return;
  std::lock_guard lock(s.mu);
  Session* session = find_session(s, body.launch_session_id, body.trace_id, res);
  if (!session) return;
  bool allowed = std::find(kAllowedDllStatuses.begin(), kAllowedDllStatuses.end(),
                           body.dll_status) != kAllowedDllStatuses.end();
  session->status = allowed ? "validated" : "denied";
  nlohmann::ordered_json out;
  out["allowed"] = allowed;
  out["message"] = allowed ? std::string("The game module was verified.")
                           : "The game module status \"" + body.dll_status + "\" is not allowed.";
  out["session_status"] = session->status;
  reply_json(res, 200, out.dump());
}

void heartbeat(State& s, const httplib::Request& req, httplib::Response& res) {
  HeartbeatRequest body;
  if (!read_body(req, res, body)) return;
  std::lock_guard lock(s.mu);
  Session* session = find_session(s, body.launch_session_id, body.trace_id, res);
  if (!session) return;
  bool denied = session->status == "denied";
  nlohmann::ordered_json out;
  out["allowed"] = !denied;
  out["session_status"] = denied ? "denied" : "running";
  reply_json(res, 200, out.dump());
}

}  // namespace

void install_launch_routes(State& s) {
  s.on("POST", "/launch/start",
       [&s](const httplib::Request& req, httplib::Response& res) { start(s, req, res); });
  s.on("POST", "/launch/validate",
       [&s](const httplib::Request& req, httplib::Response& res) { validate(s, req, res); });
  s.on("POST", "/launch/heartbeat",
       [&s](const httplib::Request& req, httplib::Response& res) { heartbeat(s, req, res); });
  s.on("POST", "/telemetry/discord-sdk", [](const httplib::Request& req, httplib::Response& res) {
    if (!nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false).is_object()) {
      return reply_json(res, 400,
                        envelope("DEV_BAD_REQUEST", "The request body is not a JSON object."));
    }
    reply_json(res, 200, R"({"recorded":true})");
  });
}

void DevSecurityService::set_launch_session_ttl(std::chrono::seconds ttl) {
  std::lock_guard lock(state_->mu);
  state_->launch_session_ttl = ttl;
}

std::size_t DevSecurityService::launch_session_count() const {
  std::lock_guard lock(state_->mu);
  return state_->launch_sessions.size();
}

}  // namespace pelmo::dev
