/*
 * Checks how a manifest entry is judged from a folder listing and a digest cache that are both
 * built in memory, so no client file is created or read. classify_manifest_file answers with
 * either a finished FileVerdict or a HashJob for content that still has to be hashed, and
 * build_hashed_result turns a computed digest into a verdict. The cases start from one agreeing
 * set of values, 10 bytes, time 100 and kDigest, and change the value under test.
 */
#include "quillet/scan/classify.h"

#include <gtest/gtest.h>

namespace pelmo::quillet {
namespace {

// The expected digest of every entry that file() makes. It contains letters, so the upper-case
// copy made further down differs from it as a string.
const std::string kDigest = "6a95d2d1f6e7a4b9a3cb8e1e0e5b1c3d9f1a2b3c4d5e6f708192a3b4c5d6e7f8";

UpdateManifestFile file(std::string path, std::uint64_t size = 10) {
  return {std::move(path), size, kDigest, "blobs/x", ClientFilePolicy::kCritical};
}

// The time comes before the size here, while the cache entries below put the size first:
// present(10) is {100, 10, ...} and the cache entry that matches it is {10, 100, ...}. Swapped
// literals would still compile.
InventoryEntry present(std::uint64_t size, std::optional<std::int64_t> seconds = 100) {
  return {seconds, size, "on/disk"};
}

ClientInventory listed(decltype(ClientInventory::files) files) {
  ClientInventory inventory;
  inventory.files = std::move(files);
  return inventory;
}

struct Expect {
  ClientFileStatus status;
  VerificationCause cause;
  std::optional<std::uint64_t> actual_size;
  bool used_cached;
  std::optional<RepairReason> repair;
  QuilletDiagnostics diagnostics;
};

// The alternative is checked first because std::get would throw on a HashJob. ASSERT_TRUE leaves
// only this helper, so the calling test goes on to its next case.
void expect_verdict(const Classification& c, const Expect& e, const std::string& what) {
  ASSERT_TRUE(std::holds_alternative<FileVerdict>(c)) << what;
  const auto& v = std::get<FileVerdict>(c);
  EXPECT_EQ(v.result.status, e.status) << what;
  EXPECT_EQ(v.result.verification_cause, e.cause) << what;
  EXPECT_EQ(v.result.actual_size, e.actual_size) << what;
  EXPECT_EQ(v.result.used_cached_hash, e.used_cached) << what;
  EXPECT_EQ(v.repair_action.has_value(), e.repair.has_value()) << what;
  // A repair that only one side has is already reported above; the guard keeps an empty optional
  // from being dereferenced.
  if (v.repair_action && e.repair) {
    EXPECT_EQ(v.repair_action->reason, *e.repair) << what;
    EXPECT_EQ(v.repair_action->expected_size, v.result.expected_size) << what;
  }
  EXPECT_EQ(v.diagnostics, e.diagnostics) << what;
}

// Positional: diag(0, 0, 1, 0, 0, 1) is one cache hit and one digest mismatch. The casts are
// needed because a braced list refuses to narrow an int variable to an unsigned type.
QuilletDiagnostics diag(int missing, int size, int hit, int miss, int meta, int mismatch) {
  return {static_cast<std::uint64_t>(missing), static_cast<std::uint64_t>(size),
          static_cast<std::uint64_t>(hit),     static_cast<std::uint64_t>(miss),
          static_cast<std::uint64_t>(meta),    static_cast<std::uint64_t>(mismatch)};
}

TEST(Classify, DecisionTable) {
  // The keys are lower case because the lookup ignores the letter case of the manifest's path:
  // PUB.KEY finds pub.key. config.ini is listed so that data/../config.ini would find a file if
  // the path were resolved.
  ClientInventory inv = listed({{"pub.key", present(3)},
                                {"data/a.pak", present(10)},
                                {"data/short.pak", present(4)},
                                {"config.ini", present(10)}});
  // Unlike the inventory key, the cache key keeps the manifest's own spelling.
  CacheEntries cache = {{"Data/A.pak", {10, 100, kDigest}}};
  KeySet repair = {"system.cfg"};
  using S = ClientFileStatus;
  using V = VerificationCause;
  expect_verdict(classify_manifest_file(0, file("chat.log"), inv, cache, repair),
                 {S::kHealthy, V::kPreservedProtectedConfig, std::nullopt, false, std::nullopt, {}},
                 "missing protected file");
  // Being named in the repair set is what turns the absence of a protected file from accepted, as
  // for chat.log, into a repair.
  expect_verdict(classify_manifest_file(0, file("System.cfg"), inv, cache, repair),
                 {S::kMissing, V::kMissing, std::nullopt, false, RepairReason::kMissing,
                  diag(1, 0, 0, 0, 0, 0)},
                 "missing restorable protected file");
  expect_verdict(classify_manifest_file(0, file("data/gone.pak"), inv, cache, repair),
                 {S::kMissing, V::kMissing, std::nullopt, false, RepairReason::kMissing,
                  diag(1, 0, 0, 0, 0, 0)},
                 "missing file");
  // For an ordinary file, 3 bytes against 10 expected would be a size mismatch; here the size
  // found is reported but not held against the file.
  expect_verdict(classify_manifest_file(0, file("PUB.KEY"), inv, cache, repair),
                 {S::kHealthy, V::kPreservedProtectedConfig, 3, false, std::nullopt, {}},
                 "present protected file of another size");
  // 4 bytes against 10 settles the verdict, so neither a cache counter nor the digest mismatch
  // counter moves.
  expect_verdict(classify_manifest_file(0, file("data/short.pak"), inv, cache, repair),
                 {S::kModified, V::kSizeMismatch, 4, false, RepairReason::kSizeMismatch,
                  diag(0, 1, 0, 0, 0, 0)},
                 "size mismatch");
  expect_verdict(classify_manifest_file(0, file("Data/A.pak"), inv, cache, repair),
                 {S::kHealthy, V::kCacheHit, 10, true, std::nullopt, diag(0, 0, 1, 0, 0, 0)},
                 "cache hit");
  // Paths that would leave the folder are never looked up.
  expect_verdict(classify_manifest_file(0, file("data/../config.ini"), inv, cache, repair),
                 {S::kMissing, V::kMissing, std::nullopt, false, RepairReason::kMissing,
                  diag(1, 0, 0, 0, 0, 0)},
                 "escaping path");
}

TEST(Classify, CachedDigestsAndJobs) {
  ClientInventory inv =
      listed({{"a", present(10)}, {"old", present(10, std::nullopt)}, {"big", present(8 << 20)}});
  // Index 3 is passed so that the job can be seen to carry it. A verdict where a job was due is
  // recorded as a failure and replaced by a default HashJob, which keeps std::get from throwing
  // and lets the remaining checks run.
  auto job_of = [&](const UpdateManifestFile& f, const CacheEntries& cache) {
    auto c = classify_manifest_file(3, f, inv, cache, {});
    EXPECT_TRUE(std::holds_alternative<HashJob>(c)) << f.path;
    return std::holds_alternative<HashJob>(c) ? std::get<HashJob>(c) : HashJob{};
  };
  UpdateManifestFile a = file("a");
  std::string upper = kDigest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));

  // Another letter case of the same digest matches; the cache keeps it as stored.
  auto hit = classify_manifest_file(0, a, inv, {{"a", {10, 100, upper}}}, {});
  ASSERT_TRUE(std::holds_alternative<FileVerdict>(hit));
  EXPECT_EQ(std::get<FileVerdict>(hit).result.status, ClientFileStatus::kHealthy);
  EXPECT_EQ(std::get<FileVerdict>(hit).cache_entry->blake3, upper);

  // A cached digest that differs is a mismatch without reading the file.
  expect_verdict(classify_manifest_file(0, a, inv, {{"a", {10, 100, std::string(64, '0')}}}, {}),
                 {ClientFileStatus::kModified, VerificationCause::kBlake3Mismatch, 10, true,
                  RepairReason::kHashMismatch, diag(0, 0, 1, 0, 0, 1)},
                 "cached mismatch");

  // The size agrees and only the time differs, 99 in the cache against 100 on disk, which counts
  // as changed metadata and not as a miss.
  HashJob changed = job_of(a, {{"a", {10, 99, kDigest}}});
  EXPECT_EQ(changed.cause, VerificationCause::kMetadataChanged);
  EXPECT_EQ(changed.preset, diag(0, 0, 0, 0, 1, 0));
  EXPECT_EQ(job_of(a, {{"a", {10, std::nullopt, kDigest}}}).cause,
            VerificationCause::kMetadataChanged);
  // None of these gives a usable digest: no entry, a blank digest, no digest, size 11 against 10,
  // and a key in another letter case. So a differing size is a plain miss, unlike the differing
  // time above.
  for (const CacheEntries& unusable :
       {CacheEntries{}, CacheEntries{{"a", {10, 100, " "}}},
        CacheEntries{{"a", {10, 100, std::nullopt}}}, CacheEntries{{"a", {11, 100, kDigest}}},
        CacheEntries{{"A", {10, 100, kDigest}}}}) {
    HashJob miss = job_of(a, unusable);
    EXPECT_EQ(miss.cause, VerificationCause::kCacheMiss);
    EXPECT_EQ(miss.preset, diag(0, 0, 0, 1, 0, 0));
    EXPECT_EQ(miss.disk_path, "on/disk");
    EXPECT_EQ(miss.index, 3u);
    EXPECT_FALSE(miss.large);
  }
  // A file whose time another user may have set back is hashed, whatever
  // its cache entry would have said.
  ClientInventory other_owner = listed({{"a", {100, 10, "on/disk", false}}});
  // Both a matching and a differing digest are tried, since neither a healthy verdict nor a
  // mismatch may be taken from the cache here.
  for (const std::string& cached : {kDigest, std::string(64, '0')}) {
    auto c = classify_manifest_file(0, a, other_owner, {{"a", {10, 100, cached}}}, {});
    ASSERT_TRUE(std::holds_alternative<HashJob>(c)) << cached;
    EXPECT_EQ(std::get<HashJob>(c).cause, VerificationCause::kCacheMiss);
    EXPECT_EQ(std::get<HashJob>(c).preset, diag(0, 0, 0, 1, 0, 0));
  }
  // No time on either side counts as unchanged.
  auto old =
      classify_manifest_file(0, file("old"), inv, {{"old", {10, std::nullopt, kDigest}}}, {});
  EXPECT_TRUE(std::holds_alternative<FileVerdict>(old));
  // Listing and manifest both say 8 << 20, that is 8388608 bytes; differing sizes would end in a
  // size mismatch before a job is made.
  EXPECT_TRUE(job_of(file("big", 8 << 20), {}).large);
}

TEST(Classify, ComputedDigestVerdicts) {
  UpdateManifestFile a = file("a");
  // The cause and counters handed in tell why the file was hashed, and a matching digest leaves
  // both as they were.
  FileVerdict good = build_hashed_result(
      a, 10, 5, kDigest, false, VerificationCause::kMetadataChanged, diag(0, 0, 0, 0, 1, 0), 2);
  EXPECT_EQ(good.result.status, ClientFileStatus::kHealthy);
  EXPECT_EQ(good.result.verification_cause, VerificationCause::kMetadataChanged);
  EXPECT_EQ(good.result.actual_blake3, kDigest);
  EXPECT_EQ(good.cache_entry, (ClientHashCacheEntry{10, 5, kDigest}));
  EXPECT_FALSE(good.repair_action);

  std::string other(64, 'f');
  // When the digest differs, the cause handed in gives way to kBlake3Mismatch, and the mismatch is
  // counted on top of the miss already there.
  FileVerdict bad = build_hashed_result(a, 10, std::nullopt, other, false,
                                        VerificationCause::kCacheMiss, diag(0, 0, 0, 1, 0, 0), 2);
  EXPECT_EQ(bad.result.status, ClientFileStatus::kModified);
  EXPECT_EQ(bad.result.verification_cause, VerificationCause::kBlake3Mismatch);
  EXPECT_EQ(bad.diagnostics, diag(0, 0, 0, 1, 0, 1));
  // The entry keeps the digest that was found, not the one the manifest asks for, so it describes
  // the file as it is on disk.
  EXPECT_EQ(bad.cache_entry, (ClientHashCacheEntry{10, std::nullopt, other}));
  ASSERT_TRUE(bad.repair_action);
  EXPECT_EQ(bad.repair_action->reason, RepairReason::kHashMismatch);
  EXPECT_EQ(bad.repair_action->blob_path, "blobs/x");
}

}  // namespace
}  // namespace pelmo::quillet
