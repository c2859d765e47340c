// The hash cache file: the digest of each verified file with the size and
// modification time it had, so that unchanged files are not read again, and
// the fingerprint of a folder found fully healthy against one release.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/hasher/words.h"
#include "common/json/record.h"
#include "quillet/filesystem/run_files.h"

namespace pelmo::quillet {

using pelmo::kHashCacheSchema;

struct ClientHashCacheEntry {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_unix_seconds;
  std::optional<std::string> blake3;
  bool operator==(const ClientHashCacheEntry&) const = default;
};
PELMO_RECORD(ClientHashCacheEntry, json::field("size", &Self::size),
             json::field("modifiedUnixSeconds", &Self::modified_unix_seconds),
             json::field("blake3", &Self::blake3))

// Keyed by the manifest path exactly as the manifest spells it.
using CacheEntries = std::map<std::string, ClientHashCacheEntry>;

struct ClientHashCacheDocument {
  std::string schema_version;
  std::string client_root;
  std::optional<std::string> manifest_signature;
  std::optional<UtcDateTime> generated_at;
  CacheEntries entries;
  std::optional<std::string> inventory_fingerprint;
};
PELMO_RECORD(ClientHashCacheDocument, json::field("schemaVersion", &Self::schema_version),
             json::field("clientRoot", &Self::client_root),
             json::field("manifestSignature", &Self::manifest_signature),
             json::field("generatedAt", &Self::generated_at),
             json::defaulted("entries", &Self::entries),
             json::field("inventoryFingerprint", &Self::inventory_fingerprint))

// Reads and vets the cache at the start of a run. Without a path, or when the
// file is absent, outdated, foreign or unreadable as JSON, the result is the
// empty document (the last three with a warning on standard error; an
// unreadable file is first set aside as a corrupt copy). Fails only when the
// file cannot be read, or the corrupt file cannot be set aside. A cache of
// another client root than `client_root` (the run's, as its result names
// it) is foreign.
Expected<ClientHashCacheDocument, std::string> load_hash_cache(
    const std::optional<std::string>& cache_path, const std::string& client_root,
    const RunFiles& files = RunFiles::by_path());

// Writes the document (indented) to a temporary file beside the cache and
// renames it over the cache, so the old cache stays whole until the new one
// replaces it.
Expected<Unit, std::string> save_hash_cache(const std::string& cache_path,
                                            const ClientHashCacheDocument& document,
                                            const RunFiles& files = RunFiles::by_path());

// "<path minus extension>.json.tmp-<secs>" and ".json.corrupt-<secs>".
std::string cache_temporary_path(const std::string& cache_path);
std::string cache_corrupt_copy_path(const std::string& cache_path);

}  // namespace pelmo::quillet
