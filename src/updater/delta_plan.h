// The plan for a new release built from the last healthy plan: only the
// files whose manifest entry changed are looked at closely; every other
// file is compared with the folder inventory and the hash cache, and hashed
// again only when its size or time moved (or its times are not trusted).
// A file is hashed as the inventory listed it: below the inventory's
// descriptor, never through a link, and no further than its listed size.
// It declines (no plan, no error) whenever it cannot show its answer is the
// full scan's, and then changes nothing on disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "models/app_error.h"
#include "models/hash_cache.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"
#include "updater/client_inventory.h"

namespace pelmo::updater {

// At most this many changed entries, and this many files needing attention
// in all, before the full scan takes over.
inline constexpr std::size_t kDeltaChangeLimit = 256;

// Included files by key form, in byte order.
using ManifestFileIndex = std::map<std::string, const UpdateManifestFileOutput*>;
// UPDATE_PLAN_PREPARATION_FAILED when two included files share a form.
Result<ManifestFileIndex> manifest_file_index(const UpdateManifestOutput& manifest);
// New keys, and keys whose size, digest (letter case aside) or blob path moved.
std::set<std::string> changed_manifest_paths(const ManifestFileIndex& previous,
                                             const ManifestFileIndex& current);

ClientUpdateRepairActionOutput repair_action_for_manifest_file(std::string_view base,
                                                               const UpdateManifestFileOutput& file,
                                                               RepairReason reason);

struct LocalDrift {
  std::vector<ClientUpdateRepairActionOutput> actions;
  std::uint64_t healthy_delta = 0;
  std::uint64_t local_drift = 0;
};
// None when an unchanged present file has no cache entry, or a file it hashes
// is no longer the one the inventory listed. Rehashed files' entries are
// updated in `cache`. A file whose times are not trusted is hashed whatever
// the cache says.
Result<std::optional<LocalDrift>> check_local_drift(const UpdateFolders& folders,
                                                    const UpdateManifestOutput& manifest,
                                                    const ManifestFileIndex& current,
                                                    const std::set<std::string>& changed,
                                                    const ClientFolderInventory& inventory,
                                                    PersistedHashCacheDocument& cache);

// A changed file found healthy (with the cache entry to record, if any), or
// its repair action; none when the file it hashes is no longer the one the
// inventory listed.
struct ChangedFileHealthy {
  std::optional<PersistedHashCacheEntry> entry;
};
using ChangedFileVerdict = std::variant<ChangedFileHealthy, ClientUpdateRepairActionOutput>;
Result<std::optional<ChangedFileVerdict>> check_changed_update_file(
    const UpdateFolders& folders, const UpdateManifestOutput& manifest,
    const UpdateManifestFileOutput& file, const ClientFolderInventory& inventory,
    const PersistedHashCacheDocument& cache);

Result<std::optional<ClientUpdatePlanOutput>> prepare_delta_plan(
    const UpdateFolders& folders, const ClientUpdatePlanOutput& previous,
    const UpdateChannelStateOutput& channel_state, const UpdateManifestOutput& manifest,
    UtcDateTime now = UtcDateTime::now());

}  // namespace pelmo::updater
