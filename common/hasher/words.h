// The words that the launcher and the client file hasher exchange through
// the hasher's files: the manifest's file policies, the hasher's verdicts and
// their causes, the reasons of a repair, and the schema tags of the documents
// the hasher writes. Each is declared here once, so that a word added for
// one program is a word of the other; each program keeps its own records of
// the documents (the launcher reads them leniently), built on these words.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json/record.h"

namespace pelmo {

// The manifest's policy for one client file; also the policy of a plan's
// repair actions and of the hasher's results.
enum class ClientFilePolicy : std::uint8_t { kRequired, kOptional, kCritical };
PELMO_ENUM_WORDS(ClientFilePolicy, "required", "optional", "critical")

// The hasher's verdict on one manifest file.
enum class ClientFileStatus : std::uint8_t { kHealthy, kMissing, kModified };
PELMO_ENUM_WORDS(ClientFileStatus, "healthy", "missing", "modified")

// How the verdict on a file was reached.
enum class VerificationCause : std::uint8_t {
  kPreservedProtectedConfig,
  kMissing,
  kSizeMismatch,
  kCacheHit,
  kCacheMiss,
  kMetadataChanged,
  kBlake3Mismatch,
};
PELMO_ENUM_WORDS(VerificationCause, "preserved_protected_config", "missing", "size_mismatch",
                 "cache_hit", "cache_miss", "metadata_changed", "blake3_mismatch")

// Why a file needs repair; a full repair the page asks for gives every file
// kHashMismatch.
enum class RepairReason : std::uint8_t { kMissing, kSizeMismatch, kHashMismatch };
PELMO_ENUM_WORDS(RepairReason, "missing", "size_mismatch", "hash_mismatch")

// scan-result.json's schemaVersion; the launcher does not check it.
inline constexpr std::string_view kScanResultSchema = "pelmo-ruvo-client-scan.v1";

// hash-cache.json's schemaVersion, written by both programs; a cache with
// another tag is not trusted.
inline constexpr std::string_view kHashCacheSchema = "pelmo-ruvo-client-hash-cache.v2";

// hasher-progress.json's schema_version; the launcher does not check it.
inline constexpr std::string_view kProgressSchema = "pelmo-ruvo-quillet-progress.v1";

}  // namespace pelmo
