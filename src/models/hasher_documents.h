// The client file hasher's scan result (scan-result.json) and progress file
// (hasher-progress.json) as the launcher reads them. The hasher owns their
// formats and writes more than these records take: every key a record does
// not list is skipped with its value (the result's schemaVersion, clientRoot,
// scannedAt and manifest, the summary's bytesToDownload, a file's
// actualBlake3, the progress file's schema_version), so the hasher may add
// keys without breaking the launcher. The launcher never writes them.
//
// Members with a default take it when their key is absent, and when an array
// form ends before them; null is accepted by optional members only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/hasher/words.h"
#include "common/json/record.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"

namespace pelmo {

// How the hasher decided its files; the counters may overlap.
struct QuilletDiagnostics {
  std::uint64_t missing_files = 0;
  std::uint64_t size_mismatch_files = 0;
  std::uint64_t cache_hit_files = 0;
  std::uint64_t cache_miss_files = 0;
  std::uint64_t metadata_changed_files = 0;
  std::uint64_t blake3_mismatch_files = 0;

  bool operator==(const QuilletDiagnostics&) const = default;
};
PELMO_RECORD(QuilletDiagnostics, json::defaulted("missingFiles", &Self::missing_files),
             json::defaulted("sizeMismatchFiles", &Self::size_mismatch_files),
             json::defaulted("cacheHitFiles", &Self::cache_hit_files),
             json::defaulted("cacheMissFiles", &Self::cache_miss_files),
             json::defaulted("metadataChangedFiles", &Self::metadata_changed_files),
             json::defaulted("blake3MismatchFiles", &Self::blake3_mismatch_files))

struct QuilletSummary {
  std::uint64_t expected_files = 0;
  std::uint64_t healthy_files = 0;
  std::uint64_t missing_files = 0;
  std::uint64_t modified_files = 0;
  std::uint64_t critical_mismatches = 0;
  QuilletDiagnostics diagnostics;

  bool operator==(const QuilletSummary&) const = default;
};
PELMO_RECORD(QuilletSummary, json::field("expectedFiles", &Self::expected_files),
             json::field("healthyFiles", &Self::healthy_files),
             json::field("missingFiles", &Self::missing_files),
             json::field("modifiedFiles", &Self::modified_files),
             json::field("criticalMismatches", &Self::critical_mismatches),
             json::defaulted("diagnostics", &Self::diagnostics))

// The verdict on one manifest file. `actual_size` is none when the file is
// absent; in an array form it must still be given (as null), while the two
// members after `status` may be left off.
struct QuilletFileResult {
  std::string path;
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
  std::uint64_t expected_size = 0;
  std::string expected_blake3;
  std::optional<std::uint64_t> actual_size;
  ClientFileStatus status = ClientFileStatus::kHealthy;
  bool used_cached_hash = false;
  std::optional<VerificationCause> verification_cause;

  bool operator==(const QuilletFileResult&) const = default;
};
PELMO_RECORD(QuilletFileResult, json::field("path", &Self::path),
             json::field("policy", &Self::policy),
             json::field("expectedSize", &Self::expected_size),
             json::field("expectedBlake3", &Self::expected_blake3),
             json::field("actualSize", &Self::actual_size), json::field("status", &Self::status),
             json::defaulted("usedCachedHash", &Self::used_cached_hash, false),
             json::defaulted("verificationCause", &Self::verification_cause, std::nullopt))

// One file the hasher found in need of repair. It has no download address:
// the updater adds one when it turns the action into a plan's repair action.
struct QuilletRepairAction {
  std::string path;
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
  RepairReason reason = RepairReason::kMissing;
  std::uint64_t expected_size = 0;
  std::string expected_blake3;
  std::string blob_path;

  bool operator==(const QuilletRepairAction&) const = default;
};
PELMO_RECORD(QuilletRepairAction, json::field("path", &Self::path),
             json::field("policy", &Self::policy), json::field("reason", &Self::reason),
             json::field("expectedSize", &Self::expected_size),
             json::field("expectedBlake3", &Self::expected_blake3),
             json::field("blobPath", &Self::blob_path))

// scan-result.json. Its schema tag is not checked.
struct QuilletOutput {
  std::vector<QuilletFileResult> files;  // in manifest order
  QuilletSummary summary;
  std::vector<QuilletRepairAction> repair_actions;

  bool operator==(const QuilletOutput&) const = default;
};
PELMO_RECORD(QuilletOutput, json::defaulted("files", &Self::files),
             json::field("summary", &Self::summary),
             json::defaulted("repairActions", &Self::repair_actions))

// hasher-progress.json, the one document with snake-case keys. Every member
// has its default, so a snapshot the hasher has only partly written still
// reads.
struct HasherProgressSnapshot {
  std::uint64_t files_total = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t files_hashed = 0;
  std::uint64_t bytes_hashed = 0;
  double elapsed_seconds = 0;
  bool started = false;
  bool finished = false;

  bool operator==(const HasherProgressSnapshot&) const = default;
};
PELMO_RECORD(HasherProgressSnapshot, json::defaulted("files_total", &Self::files_total),
             json::defaulted("files_processed", &Self::files_processed),
             json::defaulted("files_hashed", &Self::files_hashed),
             json::defaulted("bytes_hashed", &Self::bytes_hashed),
             json::defaulted("elapsed_seconds", &Self::elapsed_seconds, 0.0),
             json::defaulted("started", &Self::started, false),
             json::defaulted("finished", &Self::finished, false))

}  // namespace pelmo
