// Launch session records: what the page sends to open a session, start the
// game and send heartbeats; what the launcher sends to and reads from the
// security service (snake case); and what it answers the page (camel case).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/base/date_time.h"
#include "common/json/record.h"

namespace pelmo {

// ---- From the page ----

// `payload` of start_session. Whether the two account members must come
// together, and what blank values mean, is the session start's rule.
struct StartSessionInput {
  std::string user_id;
  std::string launcher_version;
  std::string game_version;
  std::string device_id;
  std::optional<std::string> auth_token;
  std::optional<std::string> account_username;

  bool operator==(const StartSessionInput&) const = default;
};
PELMO_RECORD(StartSessionInput, json::field("userId", &Self::user_id),
             json::field("launcherVersion", &Self::launcher_version),
             json::field("gameVersion", &Self::game_version),
             json::field("deviceId", &Self::device_id), json::field("authToken", &Self::auth_token),
             json::field("accountUsername", &Self::account_username))

// `payload` of launch_game and launch_game_without_session. Only the game
// folder is required; every start option has a default, so an array form may
// stop after its first element.
struct LaunchGameInput {
  std::string game_working_directory;
  std::string language;
  std::string client_architecture;
  bool windows10_mouse_fix_enabled = false;
  bool discord_rich_presence_enabled = true;
  bool developer_mode_enabled = false;

  bool operator==(const LaunchGameInput&) const = default;
};
PELMO_RECORD(LaunchGameInput, json::field("gameWorkingDirectory", &Self::game_working_directory),
             json::defaulted("language", &Self::language),
             json::defaulted("clientArchitecture", &Self::client_architecture),
             json::defaulted("windows10MouseFixEnabled", &Self::windows10_mouse_fix_enabled, false),
             json::defaulted("discordRichPresenceEnabled", &Self::discord_rich_presence_enabled,
                             true),
             json::defaulted("developerModeEnabled", &Self::developer_mode_enabled, false))

// `payload` of send_heartbeat; the heartbeat reports "running" when the page
// gives no status.
struct HeartbeatInput {
  std::string launch_session_id;
  std::string trace_id;
  std::optional<std::string> status;

  bool operator==(const HeartbeatInput&) const = default;
};
PELMO_RECORD(HeartbeatInput, json::field("launchSessionId", &Self::launch_session_id),
             json::field("traceId", &Self::trace_id), json::field("status", &Self::status))

// ---- With the security service ----

// The session's status as the service reports it. Read from the word, or
// from an object whose only key is the word and whose value is null; the
// page always receives the word as text (json::enum_word).
enum class LaunchSessionStatus { kStarted, kValidated, kRunning, kDenied, kExpired, kCompleted };
PELMO_ENUM_WORDS(LaunchSessionStatus, "started", "validated", "running", "denied", "expired",
                 "completed")

// The session's rules. Read from the service in snake case, with a further
// member for the game session's protection step; written to the page in
// camel case with the five shared members only, so the protection member
// never reaches the page.
struct SessionPolicy {
  std::string name;
  std::uint64_t heartbeat_interval_seconds = 0;
  std::uint64_t session_ttl_seconds = 0;
  std::vector<std::string> allowed_dll_statuses;
  bool require_launcher = false;
  // Carried as the service sent it: its members belong to the protection
  // step. Null when the service sent none (absent or null); an array form
  // may leave it off.
  nlohmann::json protection;

  bool operator==(const SessionPolicy&) const = default;
};
PELMO_RECORD(
    SessionPolicy, json::field("name", &Self::name),
    json::field("heartbeat_interval_seconds", &Self::heartbeat_interval_seconds)
        .written_as("heartbeatIntervalSeconds"),
    json::field("session_ttl_seconds", &Self::session_ttl_seconds).written_as("sessionTtlSeconds"),
    json::field("allowed_dll_statuses", &Self::allowed_dll_statuses)
        .written_as("allowedDllStatuses"),
    json::field("require_launcher", &Self::require_launcher).written_as("requireLauncher"),
    json::defaulted("protection", &Self::protection).not_written())

// The page form of a policy: the five shared members, the protection member
// released.
inline SessionPolicy session_policy_page_form(SessionPolicy policy) {
  policy.protection = nullptr;
  return policy;
}

// The account credentials inside the launch start request.
struct LaunchAccountAuth {
  std::string auth_token;
  std::string account_username;
};
PELMO_RECORD(LaunchAccountAuth, json::field("auth_token", &Self::auth_token),
             json::field("account_username", &Self::account_username))

// Body of POST /launch/start. A start without an account sends no
// `account_auth` key at all (not null).
struct LaunchStartRequest {
  std::string user_id;
  std::string launcher_version;
  std::string game_version;
  std::string device_id;
  std::optional<LaunchAccountAuth> account_auth;
  std::string trace_id;
  UtcDateTime requested_at;
};
PELMO_RECORD(LaunchStartRequest, json::field("user_id", &Self::user_id),
             json::field("launcher_version", &Self::launcher_version),
             json::field("game_version", &Self::game_version),
             json::field("device_id", &Self::device_id),
             json::field("account_auth", &Self::account_auth).omitted_when_none(),
             json::field("trace_id", &Self::trace_id),
             json::field("requested_at", &Self::requested_at))

// Body of POST /launch/validate: the stored handshake's texts as the module
// sent them, under the active session.
struct LaunchValidateRequest {
  std::string launch_session_id;
  std::string dll_version;
  std::string dll_status;
  std::string nonce;
  std::string trace_id;
  UtcDateTime validated_at;
};
PELMO_RECORD(LaunchValidateRequest, json::field("launch_session_id", &Self::launch_session_id),
             json::field("dll_version", &Self::dll_version),
             json::field("dll_status", &Self::dll_status), json::field("nonce", &Self::nonce),
             json::field("trace_id", &Self::trace_id),
             json::field("validated_at", &Self::validated_at))

// Body of POST /launch/heartbeat.
struct HeartbeatRequest {
  std::string launch_session_id;
  std::string status;
  std::string trace_id;
  UtcDateTime sent_at;
};
PELMO_RECORD(HeartbeatRequest, json::field("launch_session_id", &Self::launch_session_id),
             json::field("status", &Self::status), json::field("trace_id", &Self::trace_id),
             json::field("sent_at", &Self::sent_at))

// Reply body of POST /launch/start.
struct LaunchStartResponse {
  std::string launch_session_id;
  std::string launch_token;
  UtcDateTime expires_at;
  SessionPolicy policy;

  bool operator==(const LaunchStartResponse&) const = default;
};
PELMO_RECORD(LaunchStartResponse, json::field("launch_session_id", &Self::launch_session_id),
             json::field("launch_token", &Self::launch_token),
             json::field("expires_at", &Self::expires_at), json::field("policy", &Self::policy))

// Reply body of POST /launch/validate.
struct LaunchValidateResponse {
  bool allowed = false;
  std::string message;
  LaunchSessionStatus session_status = LaunchSessionStatus::kStarted;

  bool operator==(const LaunchValidateResponse&) const = default;
};
PELMO_RECORD(LaunchValidateResponse, json::field("allowed", &Self::allowed),
             json::field("message", &Self::message),
             json::field("session_status", &Self::session_status))

// Reply body of POST /launch/heartbeat; any further key (a message, say) is
// skipped.
struct HeartbeatResponse {
  bool allowed = false;
  LaunchSessionStatus session_status = LaunchSessionStatus::kStarted;

  bool operator==(const HeartbeatResponse&) const = default;
};
PELMO_RECORD(HeartbeatResponse, json::field("allowed", &Self::allowed),
             json::field("session_status", &Self::session_status))

// ---- To the page ----

// Result of start_session. `policy` is written in its page form whatever it
// holds; `session_status` is the word, "started" for a new session.
struct StartSessionOutput {
  std::string trace_id;
  std::string launch_session_id;
  std::string launch_token;
  UtcDateTime expires_at;
  SessionPolicy policy;
  std::string session_status;
};
PELMO_RECORD(StartSessionOutput, json::field("traceId", &Self::trace_id),
             json::field("launchSessionId", &Self::launch_session_id),
             json::field("launchToken", &Self::launch_token),
             json::field("expiresAt", &Self::expires_at), json::field("policy", &Self::policy),
             json::field("sessionStatus", &Self::session_status))

// Result of launch_game and launch_game_without_session; the two session
// members are null when the game was started without a session.
struct LaunchGameOutput {
  std::uint32_t pid = 0;
  std::string executable_path;
  std::string working_directory;
  std::string command_line;
  std::optional<std::string> trace_id;
  std::optional<std::string> launch_session_id;
};
PELMO_RECORD(LaunchGameOutput, json::field("pid", &Self::pid),
             json::field("executablePath", &Self::executable_path),
             json::field("workingDirectory", &Self::working_directory),
             json::field("commandLine", &Self::command_line),
             json::field("traceId", &Self::trace_id),
             json::field("launchSessionId", &Self::launch_session_id))

// Result of validate_dll_handshake and simulate_validation.
struct LaunchValidationOutput {
  std::string trace_id;
  std::string nonce;
  bool allowed = false;
  std::string message;
  std::string session_status;
};
PELMO_RECORD(LaunchValidationOutput, json::field("traceId", &Self::trace_id),
             json::field("nonce", &Self::nonce), json::field("allowed", &Self::allowed),
             json::field("message", &Self::message),
             json::field("sessionStatus", &Self::session_status))

// Result of send_heartbeat.
struct HeartbeatOutput {
  std::string trace_id;
  bool allowed = false;
  std::string session_status;
};
PELMO_RECORD(HeartbeatOutput, json::field("traceId", &Self::trace_id),
             json::field("allowed", &Self::allowed),
             json::field("sessionStatus", &Self::session_status))

}  // namespace pelmo
