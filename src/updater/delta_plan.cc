/*
 * Builds a repair plan for a new manifest from the previous clean plan, reading a file's content
 * only where the hash cache cannot answer for it. prepare_delta_plan compares the two manifests by
 * path key, lists the client folder and loads the cache. Files whose manifest entry stayed the
 * same then go to check_local_drift, and new or altered ones to check_changed_update_file. Both
 * judge by the same inventory and cache document, which is written back only once the finished
 * plan has proved consistent. An error stops the preparation, while an empty optional means that
 * the delta declines and gives no plan.
 */
#include "updater/delta_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/base/error_text.h"
#include "common/base/saturating.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"
#include "common/files/beneath.h"
#include "platform/local_data.h"
#include "updater/file_checks.h"
#include "updater/hash_cache.h"
#include "updater/path_rules.h"
#include "updater/placing.h"
#include "updater/repair_plan.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

// Whether the cache's size and time still stand for the file's content: they
// match, and nobody but the user or root can have set the time back.
bool cache_still_holds(const PersistedHashCacheEntry& entry,
                       const ClientFolderInventoryEntry& on_disk) {
  // Times are compared for equality, not for being newer: a file put back with an older time is
  // hashed again too.
  return on_disk.times_trusted && entry.size == on_disk.size &&
         entry.modified_unix_seconds == on_disk.modified_unix_seconds;
}

// The digest of the very file the inventory listed: opened below the
// inventory's own descriptor of the client folder without following a link,
// and read no further than one byte past its listed size. None when what is
// there now is not that file (another file, a link on the way, a file that
// grew or shrank): the folder changed under the planner, which then
// declines. `failure` starts the error message of a failed read.
Result<std::optional<FileDigest>> hash_client_file(const ClientFolderInventory& inventory,
                                                   const std::string& client_folder,
                                                   const UpdateManifestFileOutput& file,
                                                   const ClientFolderInventoryEntry& on_disk,
                                                   const char* failure) {
  using Outcome = std::optional<FileDigest>;
  PELMO_TRY(validate_update_path(file.path));
  // The messages show the path as it lies on disk, which may differ in letter case from the
  // manifest's path.
  const std::string shown = platform::join_path(client_folder, on_disk.disk_path);
  auto fail = [&](std::string text) {
    return unexpected(preparation_error(std::string(failure) + " '" + file.path +
                                        "' for delta planning: " + std::move(text)));
  };
  if (!inventory.root) return fail("Failed to open '" + shown + "': " + os_error_text(EBADF));
  // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place since the
  // listing; the S_ISREG test below then turns it away.
  UniqueFd fd(files::open_beneath(inventory.root->get(), on_disk.disk_path,
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // These codes are taken as a folder that changed since it was listed, so the delta declines.
    // Others, such as EACCES for a file the user may not read, are reported as errors.
    if (errno == ELOOP || errno == EXDEV || errno == ENOENT || errno == ENOTDIR) return Outcome();
    return fail("Failed to open '" + shown + "': " + os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail("Failed to read '" + shown + "': " + os_error_text(errno));
  // Checked on the open descriptor, so the file compared is the file read. Device and inode reveal
  // a file swapped in under the same name, size and time one rewritten in place.
  if (!S_ISREG(st.st_mode) || st.st_dev != on_disk.device || st.st_ino != on_disk.inode ||
      static_cast<std::uint64_t>(st.st_size) != on_disk.size ||
      unix_seconds_of(st.st_mtim) != on_disk.modified_unix_seconds) {
    return Outcome();
  }
  // The extra byte exposes growth during the read: with a listed size of 100 the limit is 101, and
  // a file that has grown yields 101 bytes, not a digest of its first 100. The addition saturates
  // so that the largest size does not wrap to a limit of 0.
  auto digest = hash_descriptor_blake3(fd.get(), shown, saturating_add(on_disk.size, 1));
  if (!digest) return fail(digest.error());
  if (digest->bytes != on_disk.size) return Outcome();
  return Outcome(std::move(digest).value());
}

// Whether a missing protected file is the player's business, not a repair.
bool missing_is_left_alone(const UpdateManifestFileOutput& file, const std::string& key,
                           const ComparePathSet& restorable) {
  return is_launcher_protected_root_file(file.path) && !restorable.contains(key);
}

}  // namespace

// Maps each included file's key form to its manifest entry. The index holds pointers, so the
// manifest must outlive it. Paths that differ only in letter case, such as "Data/a.bin" and
// "data/A.bin", share a key and are refused as duplicates.
Result<ManifestFileIndex> manifest_file_index(const UpdateManifestOutput& manifest) {
  ManifestFileIndex index;
  for (const UpdateManifestFileOutput* f : included_manifest_files(manifest)) {
    if (!index.emplace(normalize_client_path(f->path), f).second) {
      return unexpected(
          preparation_error("The launcher update manifest contains duplicate file paths."));
    }
  }
  return index;
}

// Keys of the current manifest that are new or whose size, digest or blob path differ. Digests are
// compared without regard to case, so "AB" and "ab" are equal. Files that only the previous
// manifest has are not reported; prepare_delta_plan counts them itself.
std::set<std::string> changed_manifest_paths(const ManifestFileIndex& previous,
                                             const ManifestFileIndex& current) {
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

// The result is filled by position, so the values must keep the order of the struct's fields.
ClientUpdateRepairActionOutput repair_action_for_manifest_file(std::string_view base,
                                                               const UpdateManifestFileOutput& file,
                                                               RepairReason reason) {
  return {file.path,
          file.policy,
          reason,
          file.size,
          file.blake3,
          file.blob_path,
          join_download_url(base, file.blob_path)};
}

// Judges the files whose manifest entry did not change. Each deviation adds to local_drift, but
// only those needing a download add an action. Fresh digests are written straight into the
// caller's cache document. The result is empty when a file has no cache record or changed while it
// was being checked.
Result<std::optional<LocalDrift>> check_local_drift(const UpdateFolders& folders,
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
    // A protected file that is present is accepted whatever its size or content, so a repair never
    // overwrites what the player has changed in it.
    if (is_launcher_protected_root_file(f.path)) {
      auto present = protected_root_file_present(folders.game(), f.path);
      PELMO_TRY(present);
      if (*present) continue;
    }
    // on_disk may point into this record, so it has to live as long as on_disk is used.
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
    // An unchanged file without a record ends the whole delta instead of being hashed here;
    // check_changed_update_file, by contrast, hashes in that case.
    if (cached == cache.entries.end()) return std::optional<LocalDrift>();
    if (cache_still_holds(cached->second, *on_disk)) {
      if (!ascii_equal_ignoring_case(cached->second.blake3, f.blake3))
        repair(f, RepairReason::kHashMismatch);
      continue;
    }
    auto hashed = hash_client_file(inventory, folders.path(), f, *on_disk,
                                   "The launcher could not verify locally changed file");
    PELMO_TRY(hashed);
    if (!*hashed) return std::optional<LocalDrift>();
    const FileDigest* digest = &**hashed;
    // Recorded before the verdict, so the cache describes what lies on disk even when the file
    // turns out to need repair.
    cached->second =
        PersistedHashCacheEntry{digest->bytes, on_disk->modified_unix_seconds, digest->blake3};
    if (digest->bytes != f.size) {
      repair(f, RepairReason::kSizeMismatch);
    } else if (ascii_equal_ignoring_case(digest->blake3, f.blake3)) {
      // Only the time differed, the content is right: no action, but it still counts as drift.
      // Without that count the total could be 0, and prepare_delta_plan would decline before
      // saving the refreshed record.
      ++drift.healthy_delta;
      ++drift.local_drift;
    } else {
      repair(f, RepairReason::kHashMismatch);
    }
  }
  return std::optional<LocalDrift>(std::move(drift));
}

// Judges one new or altered manifest file against the disk. The cache is read-only here: a freshly
// confirmed digest travels back in ChangedFileHealthy for the caller to store. An empty result
// means that the file changed while it was being checked.
Result<std::optional<ChangedFileVerdict>> check_changed_update_file(
    const UpdateFolders& folders, const UpdateManifestOutput& manifest,
    const UpdateManifestFileOutput& f, const ClientFolderInventory& inventory,
    const PersistedHashCacheDocument& cache) {
  using Outcome = std::optional<ChangedFileVerdict>;
  auto present = protected_root_file_present(folders.game(), f.path);
  PELMO_TRY(present);
  // Nothing was hashed, so no record is handed back and the cache keeps what it had.
  if (*present) return Outcome(ChangedFileHealthy{});
  auto repair = [&](RepairReason reason) {
    return Outcome(repair_action_for_manifest_file(manifest.download_base_url, f, reason));
  };
  std::string key = normalize_client_path(f.path);
  std::optional<ClientFolderInventoryEntry> found;
  const ClientFolderInventoryEntry* on_disk = find_client_file(inventory, key, f.path, found);
  if (!on_disk) {
    if (missing_is_left_alone(f, key, repair_if_missing_set(manifest.repair_if_missing_paths))) {
      return Outcome(ChangedFileHealthy{});
    }
    return repair(RepairReason::kMissing);
  }
  if (on_disk->size != f.size) return repair(RepairReason::kSizeMismatch);
  auto cached = cache.entries.find(key);
  // The remembered digest is held against the new manifest's, so a file that already has the new
  // content passes without being read. A blank digest counts as no record and leads to hashing.
  if (cached != cache.entries.end() && cache_still_holds(cached->second, *on_disk) &&
      !trim_unicode(cached->second.blake3).empty()) {
    if (ascii_equal_ignoring_case(cached->second.blake3, f.blake3))
      return Outcome(ChangedFileHealthy{cached->second});
    return repair(RepairReason::kHashMismatch);
  }
  auto digest = hash_client_file(inventory, folders.path(), f, *on_disk,
                                 "The launcher could not verify changed update file");
  PELMO_TRY(digest);
  if (!*digest) return Outcome();
  if (ascii_equal_ignoring_case((*digest)->blake3, f.blake3)) {
    return Outcome(ChangedFileHealthy{
        PersistedHashCacheEntry{on_disk->size, on_disk->modified_unix_seconds, (*digest)->blake3}});
  }
  return repair(RepairReason::kHashMismatch);
}

// Runs its cheap tests first: manifest comparison, then folder listing and cache, then hashing.
// The cache is edited in memory, so declining at any point leaves the stored one as it was.
Result<std::optional<ClientUpdatePlanOutput>> prepare_delta_plan(
    const UpdateFolders& folders, const ClientUpdatePlanOutput& previous,
    const UpdateChannelStateOutput& channel_state, const UpdateManifestOutput& manifest,
    UtcDateTime now) {
  using Outcome = std::optional<ClientUpdatePlanOutput>;
  const UpdateManifestOutput& before = previous.manifest;
  if (previous.has_pending_repairs || !previous.can_launch || !plan_is_consistent(previous))
    return Outcome();
  if (before.schema_version != manifest.schema_version || before.channel != manifest.channel ||
      before.hash_algorithm != manifest.hash_algorithm) {
    return Outcome();
  }
  // These lists decide which files are included and which missing protected files are restored, so
  // a change in them can alter the verdict on files whose own entries are the same. As sets, their
  // order does not matter.
  if (compare_path_set(before.excluded_paths) != compare_path_set(manifest.excluded_paths))
    return Outcome();
  if (repair_if_missing_set(before.repair_if_missing_paths) !=
      repair_if_missing_set(manifest.repair_if_missing_paths)) {
    return Outcome();
  }
  auto previous_index = manifest_file_index(before);
  PELMO_TRY(previous_index);
  auto current_index = manifest_file_index(manifest);
  PELMO_TRY(current_index);
  std::set<std::string> changed = changed_manifest_paths(*previous_index, *current_index);
  std::uint64_t removed = 0;
  // With a, b, c before and a, an altered b and a new d now, changed holds b and d, and removed is
  // 1 for c. Removed files only count towards the total; nothing is deleted here.
  for (const auto& entry : *previous_index) removed += current_index->contains(entry.first) ? 0 : 1;
  // Tested before the folder is walked, to spare that work when the manifests alone differ too
  // much; the full total is tested again below.
  if (changed.size() > kDeltaChangeLimit) return Outcome();

  auto inventory =
      inventory_client_folder(folders.game(), folders.ownership(), manifest_folders(manifest));
  PELMO_TRY(inventory);
  auto loaded = load_persisted_hash_cache(folders.workspace());
  PELMO_TRY(loaded);
  if (!*loaded) return Outcome();
  PersistedHashCacheDocument cache = std::move(**loaded);
  // Records made for another folder say nothing about these files. The cache's manifest signature
  // is not compared, since its records describe files on disk rather than a release.
  if (files::normalize_compare_path(cache.client_root) !=
      files::normalize_compare_path(folders.path())) {
    return Outcome();
  }

  auto drift = check_local_drift(folders, manifest, *current_index, changed, *inventory, cache);
  PELMO_TRY(drift);
  if (!*drift) return Outcome();
  // One removed, two changed and one drifted file make 4. A total of 0 declines as well, so a plan
  // is made only when there is a difference to account for.
  std::uint64_t total = removed + changed.size() + (*drift)->local_drift;
  if (total == 0 || total > kDeltaChangeLimit) return Outcome();

  std::vector<ClientUpdateRepairActionOutput> actions = std::move((*drift)->actions);
  std::uint64_t healthy_delta = (*drift)->healthy_delta;
  // Each key in changed came from current_index, so at() finds it.
  for (const std::string& key : changed) {
    auto verdict =
        check_changed_update_file(folders, manifest, *current_index->at(key), *inventory, cache);
    PELMO_TRY(verdict);
    if (!*verdict) return Outcome();
    if (auto* healthy = std::get_if<ChangedFileHealthy>(&**verdict)) {
      ++healthy_delta;
      // A new file has no record yet and an altered one has an old one; both cases end with the
      // confirmed digest.
      if (healthy->entry) cache.entries.insert_or_assign(key, *healthy->entry);
    } else {
      actions.push_back(std::move(std::get<ClientUpdateRepairActionOutput>(**verdict)));
    }
  }
  // The actions arrive as two runs, drift first and changed files after. Sorting merges them by
  // the manifest's spelling of the path, in byte order, so "B" comes before "a".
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
  // Ten expected files and three actions leave 7 healthy, among them missing protected files that
  // are left alone. The comparison keeps the unsigned subtraction from wrapping.
  s.healthy_files = s.expected_files > actions.size() ? s.expected_files - actions.size() : 0;
  s.bytes_to_download = bytes_to_download(actions);
  plan.has_pending_repairs = !actions.empty();
  plan.can_launch = all_optional(actions);
  // Moved only now, because the summary and both flags above are worked out from actions.
  plan.repair_actions = std::move(actions);
  PELMO_TRY(check_plan_consistency(plan));

  // Stamped with the new release and this folder, which cached_plan_still_valid compares before it
  // reuses a plan.
  cache.schema_version = std::string(kHashCacheSchema);
  cache.client_root = folders.path();
  cache.manifest_signature = manifest_signature_key(manifest);
  cache.generated_at = now;
  // Saved after the consistency check, so a plan that fails it leaves the stored cache alone. A
  // failed save fails the whole preparation, and only a saved result is logged.
  PELMO_TRY(save_persisted_hash_cache(folders.workspace(), cache));
  append_verification_log(
      folders,
      "Delta verification accepted changed_files=" + std::to_string(removed + changed.size()) +
          " local_drift_files=" + std::to_string((*drift)->local_drift) +
          " healthy_delta_files=" + std::to_string(healthy_delta) +
          " repair_files=" + std::to_string(plan.repair_actions.size()));
  return Outcome(std::move(plan));
}

}  // namespace pelmo::updater
