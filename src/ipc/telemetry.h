// Forwarding the game module's Discord SDK telemetry to the security service:
// fire and forget, one error line when it fails, no retry.
#pragma once

#include <asio/awaitable.hpp>

#include "common/base/date_time.h"
#include "core/state.h"
#include "ipc/pipe_server.h"
#include "models/pipe.h"

namespace pelmo::ipc {

inline constexpr std::string_view kTelemetryPath = "/telemetry/discord-sdk";
inline constexpr std::string_view kTelemetryFailurePrefix =
    "Failed to forward Discord SDK telemetry to the security API: ";

// The request body: "unknown" and "info" for a missing event and outcome,
// both flags true when the module left them out, no nonce when it is blank.
DiscordSdkTelemetryRequest build_discord_sdk_telemetry_request(const ActiveLaunchSession& session,
                                                               const DllHandshakePayload& message,
                                                               const UtcDateTime& observed_at);

// Takes copies: a session that ends meanwhile does not change the request.
asio::awaitable<void> forward_discord_sdk_telemetry(LauncherState state,
                                                    ActiveLaunchSession session,
                                                    DllHandshakePayload message,
                                                    ErrorLineSink error_line = write_error_line);

}  // namespace pelmo::ipc
