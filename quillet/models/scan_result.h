// The scan result: the hasher's answer to the launcher, written once at the
// end of a run (compact JSON, every member always present).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/hasher/words.h"
#include "common/json/record.h"
#include "quillet/models/manifest.h"

namespace pelmo::quillet {

using pelmo::ClientFileStatus;
using pelmo::kScanResultSchema;
using pelmo::RepairReason;
using pelmo::VerificationCause;

// Repeats the manifest's release data under the same member names and JSON keys as
// UpdateManifestDocument, but without its schema version and file list.
struct QuilletManifestSummary {
  std::string channel;
  std::string release_version;
  UtcDateTime published_at;
  // Optional as in the manifest, so that no minimum can be told from an empty text.
  std::optional<std::string> minimum_launcher_version;
  std::string hash_algorithm;
  std::string download_base_url;
  std::vector<std::string> release_notes;
  std::vector<std::string> excluded_paths;
  std::vector<std::string> repair_if_missing_paths;
  UpdateManifestSignature signature;
};
// The key strings are what the launcher sees: a C++ member can be renamed freely as long as its
// key stays. A member left out of this list would be filled but not written, which holds for the
// other records here too.
PELMO_RECORD(QuilletManifestSummary, json::field("channel", &Self::channel),
             json::field("releaseVersion", &Self::release_version),
             json::field("publishedAt", &Self::published_at),
             json::field("minimumLauncherVersion", &Self::minimum_launcher_version),
             json::field("hashAlgorithm", &Self::hash_algorithm),
             json::field("downloadBaseUrl", &Self::download_base_url),
             json::field("releaseNotes", &Self::release_notes),
             json::field("excludedPaths", &Self::excluded_paths),
             json::field("repairIfMissingPaths", &Self::repair_if_missing_paths),
             json::field("signature", &Self::signature))

// Per-file increments and scan totals alike.
struct QuilletDiagnostics {
  // Counters start at 0, so a value with a single member set to 1 can serve as one file's
  // increment.
  std::uint64_t missing_files = 0;
  std::uint64_t size_mismatch_files = 0;
  std::uint64_t cache_hit_files = 0;
  std::uint64_t cache_miss_files = 0;
  std::uint64_t metadata_changed_files = 0;
  std::uint64_t blake3_mismatch_files = 0;

  // Adds member by member, so a new counter needs its own line here or its increments are lost
  // from the totals. Adding {missing 1} to {missing 2, cache hits 5} gives {missing 3, cache hits
  // 5}.
  QuilletDiagnostics& operator+=(const QuilletDiagnostics& o) {
    missing_files += o.missing_files;
    size_mismatch_files += o.size_mismatch_files;
    cache_hit_files += o.cache_hit_files;
    cache_miss_files += o.cache_miss_files;
    metadata_changed_files += o.metadata_changed_files;
    blake3_mismatch_files += o.blake3_mismatch_files;
    return *this;
  }
  // Defaulted, so a new counter takes part in the comparison without a change here, unlike in
  // operator+=.
  bool operator==(const QuilletDiagnostics&) const = default;
};
PELMO_RECORD(QuilletDiagnostics, json::field("missingFiles", &Self::missing_files),
             json::field("sizeMismatchFiles", &Self::size_mismatch_files),
             json::field("cacheHitFiles", &Self::cache_hit_files),
             json::field("cacheMissFiles", &Self::cache_miss_files),
             json::field("metadataChangedFiles", &Self::metadata_changed_files),
             json::field("blake3MismatchFiles", &Self::blake3_mismatch_files))

struct QuilletSummary {
  std::uint64_t expected_files = 0;
  std::uint64_t healthy_files = 0;
  // Separate from the member of the same name inside `diagnostics`: the JSON has "missingFiles" at
  // both levels, and code that fills the record sets each one.
  std::uint64_t missing_files = 0;
  std::uint64_t modified_files = 0;
  std::uint64_t critical_mismatches = 0;
  // Counts bytes, where the members above count files; 32 bits would overflow at 4 GiB.
  std::uint64_t bytes_to_download = 0;
  QuilletDiagnostics diagnostics;
};
PELMO_RECORD(QuilletSummary, json::field("expectedFiles", &Self::expected_files),
             json::field("healthyFiles", &Self::healthy_files),
             json::field("missingFiles", &Self::missing_files),
             json::field("modifiedFiles", &Self::modified_files),
             json::field("criticalMismatches", &Self::critical_mismatches),
             json::field("bytesToDownload", &Self::bytes_to_download),
             json::field("diagnostics", &Self::diagnostics))

struct QuilletFileResult {
  std::string path;
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
  std::uint64_t expected_size = 0;
  std::string expected_blake3;
  // No value is different from 0, which is the real size of an empty file.
  std::optional<std::uint64_t> actual_size;
  // Independent of actual_size, so an entry can carry a size without a digest.
  std::optional<std::string> actual_blake3;
  // Starts as healthy, so code that finds a problem has to set this itself; a forgotten assignment
  // would report the file as good.
  ClientFileStatus status = ClientFileStatus::kHealthy;
  bool used_cached_hash = false;
  // Nothing in the type links this to used_cached_hash: changing one leaves the other at its
  // default, so code that fills the entry has to keep the two in agreement.
  VerificationCause verification_cause = VerificationCause::kCacheMiss;
};
PELMO_RECORD(QuilletFileResult, json::field("path", &Self::path),
             json::field("policy", &Self::policy),
             json::field("expectedSize", &Self::expected_size),
             json::field("expectedBlake3", &Self::expected_blake3),
             json::field("actualSize", &Self::actual_size),
             json::field("actualBlake3", &Self::actual_blake3),
             json::field("status", &Self::status),
             json::field("usedCachedHash", &Self::used_cached_hash),
             json::field("verificationCause", &Self::verification_cause))

struct QuilletRepairAction {
  std::string path;
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
  // Starts as kMissing, so an action for another reason has to set it.
  RepairReason reason = RepairReason::kMissing;
  std::uint64_t expected_size = 0;
  std::string expected_blake3;
  // The one member of the manifest's file entry that QuilletFileResult has no counterpart for, so
  // a reader who needs it has to look at the repair action.
  std::string blob_path;
};
PELMO_RECORD(QuilletRepairAction, json::field("path", &Self::path),
             json::field("policy", &Self::policy), json::field("reason", &Self::reason),
             json::field("expectedSize", &Self::expected_size),
             json::field("expectedBlake3", &Self::expected_blake3),
             json::field("blobPath", &Self::blob_path))

struct QuilletOutput {
  // Filled by default from the shared constant, so code that builds an output need not set it.
  std::string schema_version{kScanResultSchema};
  std::string client_root;
  UtcDateTime scanned_at;
  QuilletManifestSummary manifest;
  QuilletSummary summary;
  std::vector<QuilletFileResult> files;
  // Linked to `files` by path alone. Each action has its own policy, expected size and expected
  // digest, so this list can be read without the other.
  std::vector<QuilletRepairAction> repair_actions;
};
PELMO_RECORD(QuilletOutput, json::field("schemaVersion", &Self::schema_version),
             json::field("clientRoot", &Self::client_root),
             json::field("scannedAt", &Self::scanned_at), json::field("manifest", &Self::manifest),
             json::field("summary", &Self::summary), json::field("files", &Self::files),
             json::field("repairActions", &Self::repair_actions))

// Appends the compact document to `out`. Encoding into memory cannot fail for
// these records; the result keeps the run's error path honest all the same.
Expected<Unit, std::string> quillet_output_to_json(const QuilletOutput& output, std::string& out);

}  // namespace pelmo::quillet
