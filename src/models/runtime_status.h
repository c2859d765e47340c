// The launcher's view of its own runtime (configuration, pipe, tracked game)
// as the runtime commands report it to the page, and the security service's
// health and public status replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/date_time.h"
#include "common/json/record.h"

namespace pelmo {

// Reply of get_runtime_config.
struct RuntimeConfigOutput {
  std::string api_base_url;
  std::string launcher_pipe_name;
  std::string launch_profile;
  std::optional<std::string> default_game_working_directory;
  std::string launcher_version;
};
PELMO_RECORD(RuntimeConfigOutput, json::field("apiBaseUrl", &Self::api_base_url),
             json::field("launcherPipeName", &Self::launcher_pipe_name),
             json::field("launchProfile", &Self::launch_profile),
             json::field("defaultGameWorkingDirectory", &Self::default_game_working_directory),
             json::field("launcherVersion", &Self::launcher_version))

// Reply body of GET /health. The status and service texts are passed on
// without interpretation; the timestamp drives the server clock offset.
struct HealthResponse {
  std::string status;
  std::string service;
  UtcDateTime timestamp;

  bool operator==(const HealthResponse&) const = default;
};
PELMO_RECORD(HealthResponse, json::field("status", &Self::status),
             json::field("service", &Self::service), json::field("timestamp", &Self::timestamp))

// Reply of probe_api: the health reply beside the address that was probed.
struct ProbeApiOutput {
  std::string api_base_url;
  std::string status;
  std::string service;
  UtcDateTime timestamp;
};
PELMO_RECORD(ProbeApiOutput, json::field("apiBaseUrl", &Self::api_base_url),
             json::field("status", &Self::status), json::field("service", &Self::service),
             json::field("timestamp", &Self::timestamp))

// Reply of get_ipc_status. The five handshake fields are all set when a
// handshake is stored and all none otherwise.
struct IpcStatusOutput {
  std::string pipe_name;
  bool has_active_session = false;
  bool handshake_received = false;
  std::optional<std::string> dll_version;
  std::optional<std::string> dll_status;
  std::optional<std::string> nonce;
  std::optional<std::uint32_t> pid;
  std::optional<UtcDateTime> timestamp_utc;
};
PELMO_RECORD(IpcStatusOutput, json::field("pipeName", &Self::pipe_name),
             json::field("hasActiveSession", &Self::has_active_session),
             json::field("handshakeReceived", &Self::handshake_received),
             json::field("dllVersion", &Self::dll_version),
             json::field("dllStatus", &Self::dll_status), json::field("nonce", &Self::nonce),
             json::field("pid", &Self::pid), json::field("timestampUtc", &Self::timestamp_utc))

// Reply of get_game_process_state. Unlike every other reply, the two stop
// keys are left out, not written as null, while there is no stop reason to
// report; `pid` is always written.
struct GameProcessStateOutput {
  std::optional<std::uint32_t> pid;
  bool is_running = false;
  std::optional<std::string> stop_reason_code;
  std::optional<std::string> stop_message;
};
PELMO_RECORD(GameProcessStateOutput, json::field("pid", &Self::pid),
             json::field("isRunning", &Self::is_running),
             json::field("stopReasonCode", &Self::stop_reason_code).omitted_when_none(),
             json::field("stopMessage", &Self::stop_message).omitted_when_none())

// The game server's public status: reply body of GET /public-status, written
// back to the page as read. The counts are passed on unchecked.
struct PublicServerStatusOutput {
  bool is_online = false;
  std::string status;
  std::uint32_t total_connected_players = 0;
  std::uint32_t veyth_players = 0;
  std::uint32_t ombrathi_players = 0;
  std::uint32_t online_players = 0;
  std::uint32_t max_players = 0;
  UtcDateTime refreshed_at;
  std::optional<std::string> version;

  bool operator==(const PublicServerStatusOutput&) const = default;
};
PELMO_RECORD(PublicServerStatusOutput, json::field("isOnline", &Self::is_online),
             json::field("status", &Self::status),
             json::field("totalConnectedPlayers", &Self::total_connected_players),
             json::field("veythPlayers", &Self::veyth_players),
             json::field("ombrathiPlayers", &Self::ombrathi_players),
             json::field("onlinePlayers", &Self::online_players),
             json::field("maxPlayers", &Self::max_players),
             json::field("refreshedAt", &Self::refreshed_at),
             json::field("version", &Self::version))

}  // namespace pelmo
