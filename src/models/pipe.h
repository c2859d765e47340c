// The game module's pipe messages, the launcher's pipe reply, and the
// telemetry the launcher forwards to the security service from them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/date_time.h"
#include "common/json/record.h"

namespace pelmo {

// The name under which the launcher's pipe listens; the game receives it in
// its environment.
inline constexpr std::string_view kLauncherPipeName = R"(\\.\pipe\ruvo_launcher_ipc)";

// Every message the module sends, whatever its type. The first six members
// are required of every message; the rest may be left off (also off the end
// of an array form). A plain value: copying it copies every text, list and
// object, so a copy handed to a forwarding task shares nothing with the
// handler's own.
struct DllHandshakePayload {
  std::string type;
  std::string dll_version;
  std::string dll_status;
  std::string nonce;
  std::uint32_t pid = 0;
  UtcDateTime timestamp_utc;
  std::optional<bool> launcher_context_present;
  std::optional<bool> pipe_connected;
  // Carried for the game session's protection step only; the objects'
  // members are that step's business.
  std::optional<std::string> reason;
  std::vector<std::string> observed_flags;
  std::vector<std::map<std::string, nlohmann::json>> suspicious_modules;
  // Discord SDK telemetry.
  std::optional<std::string> discord_event;
  std::optional<std::string> outcome;
  std::optional<std::string> discord_status;
  std::optional<std::string> error_message;
  std::optional<std::int32_t> error_detail;

  bool operator==(const DllHandshakePayload&) const = default;
};
PELMO_RECORD(DllHandshakePayload, json::field("type", &Self::type),
             json::field("dll_version", &Self::dll_version),
             json::field("dll_status", &Self::dll_status), json::field("nonce", &Self::nonce),
             json::field("pid", &Self::pid), json::field("timestamp_utc", &Self::timestamp_utc),
             json::defaulted("launcher_context_present", &Self::launcher_context_present),
             json::defaulted("pipe_connected", &Self::pipe_connected),
             json::defaulted("reason", &Self::reason),
             json::defaulted("observed_flags", &Self::observed_flags),
             json::defaulted("suspicious_modules", &Self::suspicious_modules),
             json::defaulted("discord_event", &Self::discord_event),
             json::defaulted("outcome", &Self::outcome),
             json::defaulted("discord_status", &Self::discord_status),
             json::defaulted("error_message", &Self::error_message),
             json::defaulted("error_detail", &Self::error_detail))

// The launcher's answer to every message it could read.
struct LauncherIpcResponse {
  bool accepted = false;
  bool has_active_session = false;
  std::string message;
};
PELMO_RECORD(LauncherIpcResponse, json::field("accepted", &Self::accepted),
             json::field("hasActiveSession", &Self::has_active_session),
             json::field("message", &Self::message))

// The module's side of a forwarded telemetry message (member `dll` of the
// telemetry body). Absent values are left out, never written as null.
struct DllContext {
  std::string dll_version;
  std::string dll_status;
  bool launcher_context_present = false;
  bool pipe_connected = false;
  std::optional<std::string> nonce;
  std::optional<std::uint32_t> pid;
};
PELMO_RECORD(DllContext, json::field("dll_version", &Self::dll_version),
             json::field("dll_status", &Self::dll_status),
             json::field("launcher_context_present", &Self::launcher_context_present),
             json::field("pipe_connected", &Self::pipe_connected),
             json::field("nonce", &Self::nonce).omitted_when_none(),
             json::field("pid", &Self::pid).omitted_when_none())

// Body of POST /telemetry/discord-sdk. The optional members are left out when
// absent; `dll` is always written.
struct DiscordSdkTelemetryRequest {
  std::string launch_session_id;
  std::string trace_id;
  UtcDateTime observed_at;
  std::string event;
  std::string outcome;
  std::optional<std::string> discord_status;
  std::optional<std::string> error_message;
  std::optional<std::int32_t> error_detail;
  DllContext dll;
};
PELMO_RECORD(DiscordSdkTelemetryRequest, json::field("launch_session_id", &Self::launch_session_id),
             json::field("trace_id", &Self::trace_id),
             json::field("observed_at", &Self::observed_at), json::field("event", &Self::event),
             json::field("outcome", &Self::outcome),
             json::field("discord_status", &Self::discord_status).omitted_when_none(),
             json::field("error_message", &Self::error_message).omitted_when_none(),
             json::field("error_detail", &Self::error_detail).omitted_when_none(),
             json::field("dll", &Self::dll))

// Reply body of POST /telemetry/discord-sdk; a successful reading is all the
// forwarding needs, whatever `recorded` says.
struct DiscordSdkTelemetryResponse {
  bool recorded = false;
};
PELMO_RECORD(DiscordSdkTelemetryResponse, json::field("recorded", &Self::recorded))

}  // namespace pelmo
