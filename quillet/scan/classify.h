// The verdict on one manifest file: settled from the inventory and the hash
// cache where they suffice, or a job to hash the file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quillet/cache/hash_cache.h"
#include "quillet/filesystem/client_paths.h"
#include "quillet/filesystem/inventory.h"
#include "quillet/models/scan_result.h"

namespace pelmo::quillet {

struct FileVerdict {
  QuilletFileResult result;
  std::optional<ClientHashCacheEntry> cache_entry;
  std::optional<QuilletRepairAction> repair_action;
  QuilletDiagnostics diagnostics;
  std::size_t index = 0;
};

struct HashJob {
  const UpdateManifestFile* file = nullptr;  // the manifest outlives the scan
  std::uint64_t size = 0;
  std::string disk_path;  // below the client root, as the folder spells it
  std::optional<std::int64_t> modified_unix_seconds;
  std::size_t index = 0;
  QuilletDiagnostics preset;
  VerificationCause cause = VerificationCause::kCacheMiss;
  bool large = false;
};

using Classification = std::variant<FileVerdict, HashJob>;

// The record of the file that a manifest entry names (`key` being the key
// form of its path), or null when that is no regular file inside the
// folder; `found` holds a record made from the disk. A path that would lead
// outside the folder is never looked up, so it is never opened.
const InventoryEntry* manifest_file_in(const ClientInventory& inventory,
                                       const UpdateManifestFile& file, std::string_view key,
                                       std::optional<InventoryEntry>& found);

// A file whose time is not trusted is hashed, whatever the cache says.
Classification classify_manifest_file(std::size_t index, const UpdateManifestFile& file,
                                      const ClientInventory& inventory,
                                      const CacheEntries& cache_entries, const KeySet& repair_keys);

FileVerdict build_hashed_result(const UpdateManifestFile& file, std::uint64_t size,
                                std::optional<std::int64_t> modified_unix_seconds,
                                std::string digest, bool used_cached_hash, VerificationCause cause,
                                QuilletDiagnostics increments, std::size_t index);

}  // namespace pelmo::quillet
