// The update channel's state and the full update manifest. Both are reads
// with the usual single retry, but may take up to 120 s each.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/requests.h"
#include "models/update_manifest.h"

namespace pelmo::api {

inline constexpr std::chrono::milliseconds kUpdateRequestTimeout{120000};
// The manifest grows with the release (about 200 bytes a file, 20 MB for
// 100,000 files); its own limit stands far above any real release and only
// keeps a runaway reply from taking all memory.
inline constexpr std::size_t kUpdateManifestMaxBodyBytes = std::size_t{1} << 30;

inline asio::awaitable<Result<UpdateChannelStateOutput>> fetch_update_channel_state(
    SecurityApiClient client) {
  co_return co_await get_json_with_retry<UpdateChannelStateOutput>(
      std::move(client), "/updates/state", {}, kUpdateRequestTimeout);
}

inline asio::awaitable<Result<UpdateManifestOutput>> fetch_update_manifest(
    SecurityApiClient client) {
  co_return co_await get_json_with_retry<UpdateManifestOutput>(
      std::move(client), "/updates/manifest", {}, kUpdateRequestTimeout,
      kUpdateManifestMaxBodyBytes);
}

// The manifest last decoded from a reply that carried an entity tag, for
// the conditional fetch below; shared by the copies of one launcher state.
class KeptManifest {
 public:
  struct Entry {
    std::string tag;
    std::shared_ptr<const UpdateManifestOutput> manifest;
  };
  std::optional<Entry> get() const;
  // A reply without a tag leaves nothing kept.
  void keep(const std::optional<std::string>& tag,
            std::shared_ptr<const UpdateManifestOutput> manifest);
  // Keeps a manifest known from elsewhere (the stored plan's, after a
  // restart) only while nothing is kept: a fetch's own decode wins.
  void seed(std::string tag, std::shared_ptr<const UpdateManifestOutput> manifest);

 private:
  mutable std::mutex mu_;
  std::optional<Entry> entry_;
};

// A fetched manifest and the entity tag it stands for, if the service gave one.
struct TaggedManifest {
  std::optional<std::string> tag;
  std::shared_ptr<const UpdateManifestOutput> manifest;
};

// GET /updates/manifest. While a decoded manifest is kept, the request names
// its tag (If-None-Match) and a 304 for that tag gives the kept manifest
// without a transfer or a decode; any 2xx is decoded in full and replaces
// what is kept. A service that sends no tags is asked without one each time.
asio::awaitable<Result<TaggedManifest>> fetch_update_manifest(SecurityApiClient client,
                                                              KeptManifest& kept);

}  // namespace pelmo::api
