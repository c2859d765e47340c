/*
 * Turns one telemetry message into a request body and posts it. The forwarder awaits the server's
 * time first, passes it with the session and message to the builder, then sends the body. A
 * failure at either awaited step goes to the sink as one line and ends the work, so the caller
 * gets no result. The builder itself awaits nothing and reports nothing.
 */
#include "ipc/telemetry.h"

#include "api/requests.h"
#include "api/server_time.h"
#include "common/base/text.h"

namespace pelmo::ipc {

DiscordSdkTelemetryRequest build_discord_sdk_telemetry_request(const ActiveLaunchSession& session,
                                                               const DllHandshakePayload& message,
                                                               const UtcDateTime& observed_at) {
  DiscordSdkTelemetryRequest body;
  body.launch_session_id = session.launch_session_id;
  body.trace_id = session.trace_id;
  body.observed_at = observed_at;
  body.event = message.discord_event.value_or("unknown");
  body.outcome = message.outcome.value_or("info");
  body.discord_status = message.discord_status;
  body.error_message = message.error_message;
  body.error_detail = message.error_detail;
  body.dll.dll_version = message.dll_version;
  body.dll.dll_status = message.dll_status;
  body.dll.launcher_context_present = message.launcher_context_present.value_or(true);
  body.dll.pipe_connected = message.pipe_connected.value_or(true);
  // Trimming only decides whether the nonce is sent; the value goes out untrimmed, so " ab " keeps
  // both spaces.
  if (!trim_unicode(message.nonce).empty()) body.dll.nonce = message.nonce;
  body.dll.pid = message.pid;
  return body;
}

asio::awaitable<void> forward_discord_sdk_telemetry(LauncherState state,
                                                    ActiveLaunchSession session,
                                                    DllHandshakePayload message,
                                                    ErrorLineSink error_line) {
  // Without a time there is no observed_at, so nothing is posted. The stamp is when forwarding
  // began, not when the module saw the event.
  Result<UtcDateTime> now = co_await api::server_now(state.client);
  if (!now) {
    error_line(std::string(kTelemetryFailurePrefix) + format_app_error(now.error()));
    co_return;
  }
  DiscordSdkTelemetryRequest body = build_discord_sdk_telemetry_request(session, message, *now);
  Result<DiscordSdkTelemetryResponse> reply = co_await api::send_json<DiscordSdkTelemetryResponse>(
      state.client, "POST", std::string(kTelemetryPath), body);
  if (!reply) error_line(std::string(kTelemetryFailurePrefix) + format_app_error(reply.error()));
}

}  // namespace pelmo::ipc
