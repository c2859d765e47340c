// hash-cache.json as the launcher reads and rewrites it. The hasher is the
// file's other writer: it keys entries by the manifest path as written and
// adds inventoryFingerprint; the launcher keys what it loads by key form (the
// file each path names) and writes five keys only, so after a launcher rewrite the hasher's next
// run verifies the files (trusting digests whose size and time still match)
// instead of taking its fast path. The last writer's copy stands.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/date_time.h"
#include "common/files/folder.h"
#include "models/app_error.h"
#include "models/hash_cache.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"

namespace pelmo::updater {

class UpdateFolders;

// The release key a cache names in manifestSignature; byte-equal to the
// hasher's for one manifest.
std::string manifest_signature_key(const UpdateManifestOutput& manifest);

// Entries under the key form of their keys; of two keys with one form the
// later visited stays.
std::map<std::string, PersistedHashCacheEntry> rekey_hash_cache_entries(
    std::map<std::string, PersistedHashCacheEntry> entries);

// None when there is no file or it carries another schema tag (the file is
// then ignored, not reset). QUILLET_FAILED when it cannot be read or decoded.
Result<std::optional<PersistedHashCacheDocument>> load_persisted_hash_cache(
    const files::Folder& workspace);

// The same document, shared read-only: a file whose identity (device, inode,
// size, change and write times to the nanosecond) is unchanged since the last
// load is not read again. Every writer replaces the file by a rename or
// rewrites it, either of which changes that identity.
Result<std::shared_ptr<const PersistedHashCacheDocument>> load_persisted_hash_cache_shared(
    const files::Folder& workspace);

// Indented, through "<name>.tmp" renamed over the target (never deleted
// first). QUILLET_FAILED naming the failed step.
Result<Unit> save_persisted_hash_cache(const files::Folder& workspace,
                                       const PersistedHashCacheDocument& document);

// Drops the entry of the file of this key form and rewrites the cache in
// the launcher's five keys, which leaves out the hasher's inventory
// fingerprint too: the next check hashes that file whatever its size and
// time say. Nothing to do without a cache of this schema.
Result<Unit> forget_hash_cache_entry(const files::Folder& workspace, const std::string& key);

// One placed file as the cache records it: the action's path and digest,
// and the status placing took of the new file through its own descriptor.
struct PlacedFileRecord {
  std::string path;
  std::string blake3;
  struct stat status;
};

// Records each placed file (the size and time of the file placing wrote,
// the digest the download was checked against) and rewrites the workspace's
// cache for the manifest's release.
Result<Unit> refresh_hash_cache_after_apply(const UpdateFolders& folders,
                                            const UpdateManifestOutput& manifest,
                                            const std::vector<PlacedFileRecord>& placed,
                                            UtcDateTime now = UtcDateTime::now());

// A file's last-write time in whole seconds since 1970; none before.
std::optional<std::int64_t> unix_seconds_of(const struct timespec& modified);

}  // namespace pelmo::updater
