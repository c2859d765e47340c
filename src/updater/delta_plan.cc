#include "updater/delta_plan.h"

#include <algorithm>

#include "platform/local_data.h"
#include "common/base/text.h"
#include "updater/file_checks.h"
#include "updater/hash_cache.h"
#include "updater/path_rules.h"
#include "updater/placing.h"
#include "updater/repair_plan.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

bool same_time(const PersistedHashCacheEntry& entry, const ClientFolderInventoryEntry& on_disk) {
  return entry.size == on_disk.size && entry.modified_unix_seconds == on_disk.modified_unix_seconds;
}

// The file's digest as it lies on disk; `failure` starts the error message.
Result<FileDigest> hash_client_file(const std::string& client_folder, const UpdateManifestFileOutput& file,
                                    const ClientFolderInventoryEntry& on_disk, const char* failure) {
  auto relative = validate_update_path(file.path);
  PELMO_TRY(relative);
  auto digest = hash_file_blake3(platform::join_path(client_folder, on_disk.disk_path));
  if (!digest) {
    return unexpected(preparation_error(std::string(failure) + " '" + file.path + "' for delta planning: " +
                                        digest.error()));
  }
  return std::move(digest).value();
}

// Whether a missing protected file is the player's business, not a repair.
bool missing_is_left_alone(const UpdateManifestFileOutput& file, const std::string& key,
                           const ComparePathSet& restorable) {
  return is_launcher_protected_root_file(file.path) && !restorable.contains(key);
}

}  // namespace

Result<ManifestFileIndex> manifest_file_index(const UpdateManifestOutput& manifest) {
  ManifestFileIndex index;
  for (const UpdateManifestFileOutput* f : included_manifest_files(manifest)) {
    if (!index.emplace(normalize_client_path(f->path), f).second) {
      return unexpected(preparation_error("The launcher update manifest contains duplicate file paths."));
    }
  }
  return index;
}

std::set<std::string> changed_manifest_paths(const ManifestFileIndex& previous, const ManifestFileIndex& current) {
  std::set<std::string> changed;
  for (const auto& [key, file] : current) {
    auto before = previous.find(key);
    if (before == previous.end() || before->second->size != file->size ||
        !ascii_equal_ignoring_case(before->second->blake3, file->blake3) ||
        before->second->blob_path != file->blob_path) {
      changed.insert(key);
    }
  }
  return changed;
}

ClientUpdateRepairActionOutput repair_action_for_manifest_file(std::string_view base,
                                                               const UpdateManifestFileOutput& file,
                                                               RepairReason reason) {
  return {file.path,      file.policy,    reason, file.size, file.blake3,
          file.blob_path, join_download_url(base, file.blob_path)};
}

Result<std::optional<LocalDrift>> check_local_drift(const std::string& client_folder,
                                                    const UpdateManifestOutput& manifest,
                                                    const ManifestFileIndex& current,
                                                    const std::set<std::string>& changed,
                                                    const ClientFolderInventory& inventory,
                                                    PersistedHashCacheDocument& cache) {
  ComparePathSet restorable = repair_if_missing_set(manifest.repair_if_missing_paths);
  LocalDrift drift;
  auto repair = [&](const UpdateManifestFileOutput& f, RepairReason reason) {
    drift.actions.push_back(repair_action_for_manifest_file(manifest.download_base_url, f, reason));
    ++drift.local_drift;
  };
  for (const auto& [key, file] : current) {
    const UpdateManifestFileOutput& f = *file;
    if (changed.contains(key)) continue;
    if (is_launcher_protected_root_file(f.path)) {
      auto present = protected_root_file_present(client_folder, f.path);
      PELMO_TRY(present);
      if (*present) continue;
    }
    std::optional<ClientFolderInventoryEntry> found;
    const ClientFolderInventoryEntry* on_disk = find_client_file(inventory, key, f.path, found);
    if (!on_disk) {
      if (missing_is_left_alone(f, key, restorable)) continue;
      repair(f, RepairReason::kMissing);
      continue;
    }
    if (on_disk->size != f.size) {
      repair(f, RepairReason::kSizeMismatch);
      continue;
    }
    auto cached = cache.entries.find(key);
    if (cached == cache.entries.end()) return std::optional<LocalDrift>();
    if (same_time(cached->second, *on_disk)) {
      if (!ascii_equal_ignoring_case(cached->second.blake3, f.blake3)) repair(f, RepairReason::kHashMismatch);
      continue;
    }
    auto digest = hash_client_file(client_folder, f, *on_disk, "The launcher could not verify locally changed file");
    PELMO_TRY(digest);
    cached->second = PersistedHashCacheEntry{digest->bytes, on_disk->modified_unix_seconds, digest->blake3};
    if (digest->bytes != f.size) {
      repair(f, RepairReason::kSizeMismatch);
    } else if (ascii_equal_ignoring_case(digest->blake3, f.blake3)) {
      ++drift.healthy_delta;
      ++drift.local_drift;
    } else {
      repair(f, RepairReason::kHashMismatch);
    }
  }
  return std::optional<LocalDrift>(std::move(drift));
}

Result<ChangedFileVerdict> check_changed_update_file(const std::string& client_folder,
                                                     const UpdateManifestOutput& manifest,
                                                     const UpdateManifestFileOutput& f,
                                                     const ClientFolderInventory& inventory,
                                                     const PersistedHashCacheDocument& cache) {
  auto present = protected_root_file_present(client_folder, f.path);
  PELMO_TRY(present);
  if (*present) return ChangedFileVerdict(ChangedFileHealthy{});
  auto repair = [&](RepairReason reason) {
    return ChangedFileVerdict(repair_action_for_manifest_file(manifest.download_base_url, f, reason));
  };
  std::string key = normalize_client_path(f.path);
  std::optional<ClientFolderInventoryEntry> found;
  const ClientFolderInventoryEntry* on_disk = find_client_file(inventory, key, f.path, found);
  if (!on_disk) {
    if (missing_is_left_alone(f, key, repair_if_missing_set(manifest.repair_if_missing_paths))) {
      return ChangedFileVerdict(ChangedFileHealthy{});
    }
    return repair(RepairReason::kMissing);
  }
  if (on_disk->size != f.size) return repair(RepairReason::kSizeMismatch);
  auto cached = cache.entries.find(key);
  if (cached != cache.entries.end() && same_time(cached->second, *on_disk) &&
      !trim_unicode(cached->second.blake3).empty()) {
    if (ascii_equal_ignoring_case(cached->second.blake3, f.blake3)) {
      return ChangedFileVerdict(ChangedFileHealthy{cached->second});
    }
    return repair(RepairReason::kHashMismatch);
  }
  auto digest = hash_client_file(client_folder, f, *on_disk, "The launcher could not verify changed update file");
  PELMO_TRY(digest);
  if (digest->bytes != on_disk->size) return repair(RepairReason::kSizeMismatch);
  if (ascii_equal_ignoring_case(digest->blake3, f.blake3)) {
    return ChangedFileVerdict(ChangedFileHealthy{
        PersistedHashCacheEntry{on_disk->size, on_disk->modified_unix_seconds, digest->blake3}});
  }
  return repair(RepairReason::kHashMismatch);
}

Result<std::optional<ClientUpdatePlanOutput>> prepare_delta_plan(const std::string& client_folder,
                                                                 const std::string& workspace,
                                                                 const ClientUpdatePlanOutput& previous,
                                                                 const UpdateChannelStateOutput& channel_state,
                                                                 const UpdateManifestOutput& manifest,
                                                                 UtcDateTime now) {
  using Outcome = std::optional<ClientUpdatePlanOutput>;
  const UpdateManifestOutput& before = previous.manifest;
  if (previous.has_pending_repairs || !previous.can_launch || !plan_is_consistent(previous)) return Outcome();
  if (before.schema_version != manifest.schema_version || before.channel != manifest.channel ||
      before.hash_algorithm != manifest.hash_algorithm) {
    return Outcome();
  }
  if (compare_path_set(before.excluded_paths) != compare_path_set(manifest.excluded_paths)) return Outcome();
  if (repair_if_missing_set(before.repair_if_missing_paths) != repair_if_missing_set(manifest.repair_if_missing_paths)) {
    return Outcome();
  }
  auto previous_index = manifest_file_index(before);
  PELMO_TRY(previous_index);
  auto current_index = manifest_file_index(manifest);
  PELMO_TRY(current_index);
  std::set<std::string> changed = changed_manifest_paths(*previous_index, *current_index);
  std::uint64_t removed = 0;
  for (const auto& entry : *previous_index) removed += current_index->contains(entry.first) ? 0 : 1;
  if (changed.size() > kDeltaChangeLimit) return Outcome();

  auto inventory = inventory_client_folder(client_folder, manifest_folders(manifest));
  PELMO_TRY(inventory);
  std::string cache_path = platform::join_path(workspace, "hash-cache.json");
  auto loaded = load_persisted_hash_cache(cache_path);
  PELMO_TRY(loaded);
  if (!*loaded) return Outcome();
  PersistedHashCacheDocument cache = std::move(**loaded);
  if (paths::normalize_compare_path(cache.client_root) != paths::normalize_compare_path(client_folder)) return Outcome();

  auto drift = check_local_drift(client_folder, manifest, *current_index, changed, *inventory, cache);
  PELMO_TRY(drift);
  if (!*drift) return Outcome();
  std::uint64_t total = removed + changed.size() + (*drift)->local_drift;
  if (total == 0 || total > kDeltaChangeLimit) return Outcome();

  std::vector<ClientUpdateRepairActionOutput> actions = std::move((*drift)->actions);
  std::uint64_t healthy_delta = (*drift)->healthy_delta;
  for (const std::string& key : changed) {
    auto verdict = check_changed_update_file(client_folder, manifest, *current_index->at(key), *inventory, cache);
    PELMO_TRY(verdict);
    if (auto* healthy = std::get_if<ChangedFileHealthy>(&*verdict)) {
      ++healthy_delta;
      if (healthy->entry) cache.entries.insert_or_assign(key, *healthy->entry);
    } else {
      actions.push_back(std::move(std::get<ClientUpdateRepairActionOutput>(*verdict)));
    }
  }
  std::stable_sort(actions.begin(), actions.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });

  ClientUpdatePlanOutput plan;
  plan.channel_state = channel_state;
  plan.manifest = manifest;
  ClientUpdateSummaryOutput& s = plan.summary;
  s.expected_files = current_index->size();
  for (const auto& a : actions) {
    ++(a.reason == RepairReason::kMissing ? s.missing_files : s.modified_files);
    if (a.policy == ClientFilePolicy::kCritical) ++s.critical_mismatches;
  }
  s.healthy_files = s.expected_files > actions.size() ? s.expected_files - actions.size() : 0;
  s.bytes_to_download = bytes_to_download(actions);
  plan.has_pending_repairs = !actions.empty();
  plan.can_launch = all_optional(actions);
  plan.repair_actions = std::move(actions);
  PELMO_TRY(check_plan_consistency(plan));

  cache.schema_version = std::string(kHashCacheSchema);
  cache.client_root = client_folder;
  cache.manifest_signature = manifest_signature_key(manifest);
  cache.generated_at = now;
  PELMO_TRY(save_persisted_hash_cache(cache_path, cache));
  append_verification_log(client_folder, "Delta verification accepted changed_files=" +
                                             std::to_string(removed + changed.size()) +
                                             " local_drift_files=" + std::to_string((*drift)->local_drift) +
                                             " healthy_delta_files=" + std::to_string(healthy_delta) +
                                             " repair_files=" + std::to_string(plan.repair_actions.size()));
  return Outcome(std::move(plan));
}

}  // namespace pelmo::updater
