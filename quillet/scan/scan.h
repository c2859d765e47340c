// The client scan: compares the client folder with the manifest, trusting
// cached digests where size and time show a file unchanged, hashing the rest
// on two pools, and answering an unchanged folder from the cache alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/files/ownership.h"
#include "quillet/cache/cache_writer.h"
#include "quillet/cache/hash_cache.h"
#include "quillet/filesystem/client_paths.h"
#include "quillet/models/manifest.h"
#include "quillet/models/scan_result.h"
#include "quillet/progress/progress.h"

namespace pelmo::quillet {

struct ScanOutcome {
  QuilletOutput output;
  ClientHashCacheDocument cache;
};

// A file whose time `ownership` does not trust is hashed, whatever the
// cache says of it, and no fast path answers for a folder that holds one
// among the manifest's files. The client folder is the one open at
// `root_fd`, which `client_root` names in the result and the cache.
Expected<ScanOutcome, std::string> scan_client(int root_fd, const std::string& client_root,
                                               const UpdateManifestDocument& manifest,
                                               ClientHashCacheDocument cache,
                                               ProgressReporter& progress,
                                               IncrementalCacheWriter& writer,
                                               const files::Ownership& ownership);

// The manifest's files that the exclusions leave, in manifest order (and,
// with `keys`, their key forms).
std::vector<const UpdateManifestFile*> kept_manifest_files(
    const UpdateManifestDocument& manifest, const KeySet& exclusion_keys,
    std::vector<std::string>* keys = nullptr);

// Fails with "Manifest names one client file twice: '<path>' and '<path>'."
// when two kept files share their key form.
Expected<Unit, std::string> check_kept_files_named_once(const UpdateManifestDocument& manifest);

QuilletManifestSummary build_manifest_summary(const UpdateManifestDocument& manifest,
                                              const KeySet& exclusion_keys,
                                              const KeySet& repair_keys);

// Pool sizes for `processors` (none when the system cannot tell).
unsigned small_pool_threads(std::optional<unsigned> processors);
unsigned large_pool_threads(std::size_t large_jobs, std::optional<unsigned> processors);

// From this many kept files on, classification runs in parallel.
inline constexpr std::size_t kParallelClassificationFrom = 1000;

}  // namespace pelmo::quillet
