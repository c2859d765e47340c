/*
 * Fetches the update manifest conditionally, on top of get_with_retry. The entry in KeptManifest
 * supplies the tag for the request and the manifest for a matching 304; a full reply is decoded
 * and replaces that entry. Manifests are passed on as shared pointers to const data, so a caller's
 * manifest stays alive after another fetch has replaced it.
 */
#include "api/update_requests.h"

namespace pelmo::api {

std::optional<KeptManifest::Entry> KeptManifest::get() const {
  std::lock_guard lock(mu_);
  return entry_;
}

void KeptManifest::keep(const std::optional<std::string>& tag,
                        std::shared_ptr<const UpdateManifestOutput> manifest) {
  std::lock_guard lock(mu_);
  if (tag) {
    entry_ = Entry{*tag, std::move(manifest)};
  } else {
    entry_.reset();
  }
}

void KeptManifest::seed(std::string tag, std::shared_ptr<const UpdateManifestOutput> manifest) {
  std::lock_guard lock(mu_);
  if (!entry_) entry_ = Entry{std::move(tag), std::move(manifest)};
}

asio::awaitable<Result<TaggedManifest>> fetch_update_manifest(SecurityApiClient client,
                                                              KeptManifest& kept) {
  static constexpr std::string_view kPath = "/updates/manifest";
  // The tag asked about is the one whose manifest a 304 stands for, whatever
  // another fetch keeps meanwhile.
  std::optional<KeptManifest::Entry> asked = kept.get();
  HttpHeaders headers;
  if (asked) headers.emplace_back("If-None-Match", asked->tag);
  // Both attempts use the same `asked` entry and headers. `kept` is held by reference and must
  // outlive the coroutine.
  auto decode = [&kept, asked](const HttpResponse& reply) -> Result<TaggedManifest> {
    // A 304 may omit the tag, but one naming a different tag does not stand for the kept manifest
    // and goes to the decoder instead.
    if (asked && reply.status == 304 && !reply.read_error &&
        (!reply.etag || *reply.etag == asked->tag)) {
      return TaggedManifest{asked->tag, asked->manifest};
    }
    auto decoded = decode_api_response<UpdateManifestOutput>(reply, "GET", kPath);
    PELMO_TRY(decoded);
    auto shared = std::make_shared<const UpdateManifestOutput>(std::move(decoded).value());
    // Reached after a successful decode, so a failed one leaves the earlier entry in place.
    kept.keep(reply.etag, shared);
    return TaggedManifest{reply.etag, std::move(shared)};
  };
  co_return co_await get_with_retry<TaggedManifest>(std::move(client), std::string(kPath),
                                                    std::move(headers), kUpdateRequestTimeout,
                                                    std::move(decode), kUpdateManifestMaxBodyBytes);
}

}  // namespace pelmo::api
