/*
 * Settles what can be known of one manifest file without reading it and leaves the rest to
 * hashing. classify_manifest_file tests absence, protection, size and the cached digest in that
 * order; the first test that decides gives a FileVerdict, and if none does, a HashJob comes back.
 * Cache hits here and digests computed by the scan both pass through build_hashed_result, so both
 * are compared with the manifest in the same way. The functions keep no state between calls, which
 * lets the scan classify files in parallel.
 */
#include "quillet/scan/classify.h"

#include "quillet/hashing/file_hash.h"

namespace pelmo::quillet {

namespace {

// Folds ASCII letters alone, so "AB12" equals "ab12" while other bytes must match exactly.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

FileVerdict verdict_for(const UpdateManifestFile& file, std::size_t index) {
  FileVerdict v;
  v.index = index;
  v.result.path = file.path;
  v.result.policy = file.policy;
  v.result.expected_size = file.size;
  v.result.expected_blake3 = file.blake3;
  return v;
}

QuilletRepairAction repair_for(const UpdateManifestFile& file, RepairReason reason) {
  return {file.path, file.policy, reason, file.size, file.blake3, file.blob_path};
}

}  // namespace

// `cause` reaches the result when the digest matches and is replaced on a mismatch. `increments`
// are kept either way, so a changed file found through the cache counts as a cache hit and as a
// mismatch.
FileVerdict build_hashed_result(const UpdateManifestFile& file, std::uint64_t size,
                                std::optional<std::int64_t> modified_unix_seconds,
                                std::string digest, bool used_cached_hash, VerificationCause cause,
                                QuilletDiagnostics increments, std::size_t index) {
  FileVerdict v = verdict_for(file, index);
  v.result.actual_size = size;
  v.result.used_cached_hash = used_cached_hash;
  v.diagnostics = increments;
  if (same_digest(digest, file.blake3)) {
    v.result.status = ClientFileStatus::kHealthy;
    v.result.verification_cause = cause;
  } else {
    v.result.status = ClientFileStatus::kModified;
    v.result.verification_cause = VerificationCause::kBlake3Mismatch;
    v.repair_action = repair_for(file, RepairReason::kHashMismatch);
    v.diagnostics.blake3_mismatch_files += 1;
  }
  // Made for a mismatch too, since the entry describes the file on disk and not the manifest. The
  // digest is copied here before the next line moves it away.
  v.cache_entry = ClientHashCacheEntry{size, modified_unix_seconds, digest};
  v.result.actual_blake3 = std::move(digest);
  return v;
}

const InventoryEntry* manifest_file_in(const ClientInventory& inventory,
                                       const UpdateManifestFile& file, std::string_view key,
                                       std::optional<InventoryEntry>& found) {
  auto relative = manifest_relative_path(file.path);
  return relative ? find_client_file(inventory, key, *relative, found) : nullptr;
}

Classification classify_manifest_file(std::size_t index, const UpdateManifestFile& file,
                                      const ClientInventory& inventory,
                                      const CacheEntries& cache_entries,
                                      const KeySet& repair_keys) {
  std::string key = normalize_client_path(file.path);
  bool is_protected = is_protected_root_file(file.path);
  bool in_repair_set = repair_keys.contains(key);
  // A path that would lead outside the client folder counts as absent.
  std::optional<InventoryEntry> found;
  const InventoryEntry* present = manifest_file_in(inventory, file, key, found);

  if (present == nullptr) {
    FileVerdict v = verdict_for(file, index);
    // An absent protected file is healthy as it stands, unless the repair set names it; then it is
    // reported missing and repaired like an ordinary file.
    if (is_protected && !in_repair_set) {
      v.result.status = ClientFileStatus::kHealthy;
      v.result.verification_cause = VerificationCause::kPreservedProtectedConfig;
    } else {
      v.result.status = ClientFileStatus::kMissing;
      v.result.verification_cause = VerificationCause::kMissing;
      v.repair_action = repair_for(file, RepairReason::kMissing);
      v.diagnostics.missing_files = 1;
    }
    return v;
  }
  // Must come before the size test: a protected file that is present stays healthy whatever its
  // size or content, and gets no repair action.
  if (is_protected) {
    FileVerdict v = verdict_for(file, index);
    v.result.status = ClientFileStatus::kHealthy;
    v.result.verification_cause = VerificationCause::kPreservedProtectedConfig;
    v.result.actual_size = present->size;
    return v;
  }
  // A different size already proves different content, so the file is not read and gets no cache
  // entry.
  if (present->size != file.size) {
    FileVerdict v = verdict_for(file, index);
    v.result.status = ClientFileStatus::kModified;
    v.result.verification_cause = VerificationCause::kSizeMismatch;
    v.result.actual_size = present->size;
    v.repair_action = repair_for(file, RepairReason::kSizeMismatch);
    v.diagnostics.size_mismatch_files = 1;
    return v;
  }

  HashJob job;
  job.file = &file;
  job.size = present->size;
  job.disk_path = present->disk_path;
  job.modified_unix_seconds = present->modified_unix_seconds;
  job.index = index;
  job.large = present->size >= kMappedThreshold;
  job.cause = VerificationCause::kCacheMiss;
  // Another user who may write the file can also have set its time back:
  // its size and time say nothing of its content then.
  auto cached = present->times_trusted ? cache_entries.find(file.path) : cache_entries.end();
  // An entry of another size counts as a miss, not as changed metadata: with 900 bytes cached and
  // 1000 on disk, the job keeps kCacheMiss.
  if (cached != cache_entries.end() && cached->second.size == present->size &&
      cached->second.blake3 && !is_blank(*cached->second.blake3)) {
    if (cached->second.modified_unix_seconds == present->modified_unix_seconds) {
      QuilletDiagnostics hit;
      hit.cache_hit_files = 1;
      // The cached digest is still compared with the manifest's, so a release that changes a file
      // but not its size yields kModified here without a read.
      return build_hashed_result(file, present->size, present->modified_unix_seconds,
                                 *cached->second.blake3, true, VerificationCause::kCacheHit, hit,
                                 index);
    }
    job.cause = VerificationCause::kMetadataChanged;
    job.preset.metadata_changed_files = 1;
    return job;
  }
  job.preset.cache_miss_files = 1;
  return job;
}

}  // namespace pelmo::quillet
