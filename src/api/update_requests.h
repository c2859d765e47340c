// The update channel's state and the full update manifest. Both are reads
// with the usual single retry, but may take up to 120 s each.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "api/requests.h"
#include "models/update_manifest.h"

namespace pelmo::api {

inline constexpr std::chrono::milliseconds kUpdateRequestTimeout{120000};

inline asio::awaitable<Result<UpdateChannelStateOutput>> fetch_update_channel_state(
    SecurityApiClient client) {
  co_return co_await get_json_with_retry<UpdateChannelStateOutput>(std::move(client), "/updates/state", {},
                                                                   kUpdateRequestTimeout);
}

inline asio::awaitable<Result<UpdateManifestOutput>> fetch_update_manifest(SecurityApiClient client) {
  co_return co_await get_json_with_retry<UpdateManifestOutput>(std::move(client), "/updates/manifest", {},
                                                               kUpdateRequestTimeout);
}

}  // namespace pelmo::api
