// The launch session calls to the security service: each is one POST, sent
// once with the client's default time-outs.
#pragma once

#include <asio/awaitable.hpp>

#include "api/requests.h"
#include "models/launch.h"

namespace pelmo::api {

inline asio::awaitable<Result<LaunchStartResponse>> post_launch_start(
    SecurityApiClient client, const LaunchStartRequest& body) {
  co_return co_await send_json<LaunchStartResponse>(std::move(client), "POST", "/launch/start",
                                                    body);
}

inline asio::awaitable<Result<HeartbeatResponse>> post_launch_heartbeat(
    SecurityApiClient client, const HeartbeatRequest& body) {
  co_return co_await send_json<HeartbeatResponse>(std::move(client), "POST", "/launch/heartbeat",
                                                  body);
}

// What of a launch start reply goes on: the ids, the token, the expiry and
// the policy's five shared members; whatever else the policy held is dropped.
inline LaunchStartResponse strip_launch_start_reply(LaunchStartResponse reply) {
  reply.policy = session_policy_page_form(std::move(reply.policy));
  return reply;
}

}  // namespace pelmo::api
