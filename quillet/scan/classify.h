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

Classification classify_manifest_file(std::size_t index, const UpdateManifestFile& file,
                                      const ClientInventory& inventory,
                                      const CacheEntries& cache_entries, const KeySet& repair_keys);

FileVerdict build_hashed_result(const UpdateManifestFile& file, std::uint64_t size,
                                std::optional<std::int64_t> modified_unix_seconds,
                                std::string digest, bool used_cached_hash, VerificationCause cause,
                                QuilletDiagnostics increments, std::size_t index);

}  // namespace pelmo::quillet
