// hash-cache.json as the launcher reads and writes it. The file has two
// writers: the client file hasher writes one more key, inventoryFingerprint,
// which this record skips, so a launcher rewrite (always indented) drops it
// and the hasher's next run verifies the files instead of trusting the
// folder's inventory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/date_time.h"
#include "common/hasher/words.h"
#include "common/json/record.h"

namespace pelmo {

// What is known of one file when its digest was taken. Texts are kept as
// they stand (an upper-case or empty digest included); the updater judges
// them.
struct PersistedHashCacheEntry {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_unix_seconds;  // none before 1970
  std::string blake3;

  bool operator==(const PersistedHashCacheEntry&) const = default;
};
PELMO_RECORD(PersistedHashCacheEntry, json::field("size", &Self::size),
             json::field("modifiedUnixSeconds", &Self::modified_unix_seconds),
             json::field("blake3", &Self::blake3))

// The reader takes `entries` keys as they stand (a repeated key keeps its
// last entry); turning them into the compare form of client paths is the
// loader's work.
struct PersistedHashCacheDocument {
  std::string schema_version;
  std::string client_root;
  std::optional<std::string> manifest_signature;  // the release key
  std::optional<UtcDateTime> generated_at;
  std::map<std::string, PersistedHashCacheEntry> entries;

  bool operator==(const PersistedHashCacheDocument&) const = default;
};
PELMO_RECORD(PersistedHashCacheDocument, json::field("schemaVersion", &Self::schema_version),
             json::field("clientRoot", &Self::client_root),
             json::field("manifestSignature", &Self::manifest_signature),
             json::field("generatedAt", &Self::generated_at),
             json::defaulted("entries", &Self::entries))

}  // namespace pelmo
