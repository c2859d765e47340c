// Plans from a scan result, their invariants and the download helpers.
#include "updater/repair_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace pelmo::updater {
namespace {

using test::TempDir;

// Checks how repair plans are built and when they count as consistent. A manifest, with or without
// scan results, goes in together with the game folder; out come the actions with their links and a
// summary that has to agree with them. Files the player already has can drop out of the plan, so
// some tests put files on disk first. The byte totals rest on merging actions that share a
// download, which is tested on its own, as is the joining of links.
TEST(RepairPlan, JoinDownloadUrl) {
  // Slashes at the seam, however many, become one, and an empty side still leaves one. Spaces and
  // backslashes pass through unchanged.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://h/blobs", "a/b", "http://h/blobs/a/b"},
      {"http://h/blobs//", "/a", "http://h/blobs/a"},
      {"http://h/blobs/", "//a\\b", "http://h/blobs/a\\b"},
      {"", "a", "/a"},
      {"http://h", "", "http://h/"},
      {" http://h ", " a", " http://h / a"},
  };
  for (const auto& [base, blob, url] : cases)
    EXPECT_EQ(join_download_url(base, blob), url) << base << " + " << blob;
}

// The blob path is a fixed filler, as these tests look only at digest, size and link. The values
// are positional and must follow the struct's field order.
ClientUpdateRepairActionOutput action(std::string path, std::string digest, std::uint64_t size,
                                      std::string url,
                                      ClientFilePolicy policy = ClientFilePolicy::kRequired,
                                      RepairReason reason = RepairReason::kMissing) {
  return {std::move(path), policy, reason, size, std::move(digest), "blob", std::move(url)};
}

TEST(RepairPlan, SharedDownloadsCountOnce) {
  // Two actions share a download when digest, size and link agree, with the digest's case ignored.
  // So "b" joins "a", while "c" differs by link and "d" by size: 10 + 10 + 11 = 31 bytes.
  std::vector<ClientUpdateRepairActionOutput> actions = {
      action("a", "ABCD", 10, "u"), action("b", "abcd", 10, "u"), action("c", "abcd", 10, "v"),
      action("d", "abcd", 11, "u")};
  auto unique = unique_downloads(actions);
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[0].path, "a");
  EXPECT_EQ(unique[1].path, "c");
  EXPECT_EQ(bytes_to_download(actions), 31u);
}

ClientUpdatePlanOutput consistent_plan() {
  ClientUpdatePlanOutput p;
  p.repair_actions = {
      action("a", "aa", 5, "u", ClientFilePolicy::kOptional),
      action("b", "bb", 7, "v", ClientFilePolicy::kOptional, RepairReason::kHashMismatch)};
  // Expected, healthy, missing, mismatched, critical and bytes: 8 + 1 + 1 = 10 files, two faults
  // for two actions, and 5 + 7 = 12 bytes. A change to the actions has to be matched here.
  p.summary = {10, 8, 1, 1, 0, 12};
  p.has_pending_repairs = true;
  // Holds although repairs are pending, because both actions are for optional files.
  p.can_launch = true;
  return p;
}

TEST(RepairPlan, EachBrokenInvariantIsInconsistent) {
  // The base plan must pass first, or the failures below would prove nothing about the single
  // change.
  ASSERT_TRUE(check_plan_consistency(consistent_plan()));
  const std::pair<const char*, std::function<void(ClientUpdatePlanOutput&)>> mutations[] = {
      {"one action more",
       [](auto& p) {
         // Size 0 keeps the bytes at 12, so only the count of three actions against two faults is
         // off.
         p.repair_actions.push_back(action("c", "cc", 0, "w", ClientFilePolicy::kOptional));
       }},
      {"missing count", [](auto& p) { p.summary.missing_files = 2; }},
      {"pending flag", [](auto& p) { p.has_pending_repairs = false; }},
      {"launch flag", [](auto& p) { p.can_launch = false; }},
      {"required action",
       [](auto& p) { p.repair_actions[0].policy = ClientFilePolicy::kRequired; }},
      {"healthy count", [](auto& p) { p.summary.healthy_files = 7; }},
      {"bytes one off", [](auto& p) { p.summary.bytes_to_download = 13; }},
      {"shared download",
       [](auto& p) {
         // Both actions now have the same link, size and digest but for case, so they need 5 bytes
         // while the summary still says 12.
         p.repair_actions[1].download_url = "u";
         p.repair_actions[1].expected_blake3 = "AA";
         p.repair_actions[1].expected_size = 5;
       }},
  };
  for (const auto& [name, mutate] : mutations) {
    // A fresh copy each time, so that one change cannot hide behind an earlier one.
    ClientUpdatePlanOutput p = consistent_plan();
    mutate(p);
    auto checked = check_plan_consistency(p);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().code, "UPDATE_PLAN_INCONSISTENT") << name;
  }
  // Pending repairs with no actions; and an empty plan that may launch.
  ClientUpdatePlanOutput empty;
  empty.can_launch = true;
  EXPECT_TRUE(plan_is_consistent(empty));
  empty.has_pending_repairs = true;
  EXPECT_FALSE(plan_is_consistent(empty));
  // Critical mismatches are no invariant.
  ClientUpdatePlanOutput p = consistent_plan();
  p.summary.critical_mismatches = 9;
  EXPECT_TRUE(plan_is_consistent(p));
}

// Size and digest are the same for all results, so the actual size alone decides the reason: 4
// gives a hash mismatch, another or no size a size mismatch.
QuilletFileResult result(std::string path, ClientFileStatus status,
                         std::optional<std::uint64_t> actual,
                         ClientFilePolicy policy = ClientFilePolicy::kRequired) {
  QuilletFileResult r;
  r.path = std::move(path);
  r.status = status;
  r.actual_size = actual;
  r.expected_size = 4;
  r.expected_blake3 = "d1";
  r.policy = policy;
  return r;
}

TEST(RepairPlan, FromScanResults) {
  TempDir dir;
  // The scan below calls this file missing, but it is on disk, and that keeps it out of the
  // repairs.
  std::ofstream(dir.file("pub.key")) << "mine";
  UpdateManifestOutput m;
  m.download_base_url = "http://h/b/";
  // The first two entries differ only in case and both match the scan's "data/a.bin". Their blob
  // paths tell which one was taken.
  m.files = {{"Data/A.bin", 4, "d1", "old-blob", {}}, {"data/a.BIN", 4, "d1", "blob-a", {}},
             {"b.bin", 4, "d1", "blob-b", {}},        {"c.bin", 4, "d1", "blob-c", {}},
             {"pub.key", 4, "d1", "blob-k", {}},      {"ok.bin", 4, "d1", "blob-ok", {}}};
  QuilletOutput scan;
  scan.files = {result("data/a.bin", ClientFileStatus::kModified, 4, ClientFilePolicy::kCritical),
                result("b.bin", ClientFileStatus::kModified, std::nullopt),
                result("c.bin", ClientFileStatus::kModified, 9, ClientFilePolicy::kOptional),
                result("pub.key", ClientFileStatus::kMissing, std::nullopt),
                result("ok.bin", ClientFileStatus::kHealthy, 4)};
  auto plan = build_plan_from_scan(*files::Folder::open(dir.path()), {}, m, scan);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->repair_actions.size(), 3u);  // pub.key is the player's
  EXPECT_EQ(plan->repair_actions[0].reason, RepairReason::kHashMismatch);
  EXPECT_EQ(plan->repair_actions[0].blob_path, "blob-a");  // the later of two spellings
  EXPECT_EQ(plan->repair_actions[0].download_url, "http://h/b/blob-a");
  // A modified file without a known size cannot be shown to have the right one, so it counts as a
  // size mismatch.
  EXPECT_EQ(plan->repair_actions[1].reason, RepairReason::kSizeMismatch);
  EXPECT_EQ(plan->repair_actions[2].reason, RepairReason::kSizeMismatch);
  // Healthy are ok.bin and the player's pub.key. The three repairs share a digest but not a link,
  // so each counts: 3 * 4 = 12 bytes.
  EXPECT_EQ(plan->summary, (ClientUpdateSummaryOutput{5, 2, 0, 3, 1, 12}));
  EXPECT_TRUE(plan->has_pending_repairs);
  EXPECT_FALSE(plan->can_launch);
  EXPECT_TRUE(plan_is_consistent(*plan));

  // One path without a manifest entry fails the whole plan rather than being left out of it.
  scan.files.push_back(result("nowhere.bin", ClientFileStatus::kMissing, std::nullopt));
  auto unresolved = build_plan_from_scan(*files::Folder::open(dir.path()), {}, m, scan);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message,
            "The launcher could not resolve the update manifest entry for 'nowhere.bin'.");
}

TEST(RepairPlan, EmptyFileListTakesTheSummary) {
  UpdateManifestOutput m;
  m.download_base_url = "http://h";
  QuilletOutput scan;
  // With no file results, the counts and actions come from the scan itself and need no manifest
  // entry. The 6 bytes expected below are the size of its one action.
  scan.summary.expected_files = 3;
  scan.summary.healthy_files = 2;
  scan.summary.missing_files = 1;
  scan.repair_actions = {
      {"x.bin", ClientFilePolicy::kOptional, RepairReason::kMissing, 6, "ee", "/x"}};
  TempDir dir;
  auto plan = build_plan_from_scan(*files::Folder::open(dir.path()), {}, m, scan);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->summary, (ClientUpdateSummaryOutput{3, 2, 1, 0, 0, 6}));
  ASSERT_EQ(plan->repair_actions.size(), 1u);
  EXPECT_EQ(plan->repair_actions[0].download_url, "http://h/x");
  EXPECT_TRUE(plan->can_launch);
}

TEST(RepairPlan, FullRepairFromTheManifestAlone) {
  TempDir dir;
  // On disk, so this protected file is left alone; pub.key is absent here and is therefore
  // fetched.
  std::ofstream(dir.file("system.cfg")) << "mine";
  UpdateManifestOutput m;
  m.download_base_url = "http://h/b";
  m.excluded_paths = {"skip/me.bin"};
  // Healthy or not, present or not: every included file but the protected
  // one the player has.
  m.files = {{"a.bin", 4, "d1", "blob-a", ClientFilePolicy::kOptional},
             {"twin.bin", 4, "d1", "blob-a", ClientFilePolicy::kCritical},
             {"system.cfg", 9, "d2", "blob-s", {}},
             {"pub.key", 3, "d3", "blob-k", ClientFilePolicy::kOptional},
             {"skip/me.bin", 5, "d4", "blob-x", {}},
             {".pelmo-updater/hash-cache.json", 5, "d5", "blob-y", {}}};
  auto plan = build_full_repair_plan(*files::Folder::open(dir.path()), {}, m);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->repair_actions.size(), 3u);
  const char* paths[] = {"a.bin", "twin.bin", "pub.key"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->repair_actions[i].path, paths[i]);
    // No scan has looked at the files, so all get this reason, even pub.key, which is not there at
    // all.
    EXPECT_EQ(plan->repair_actions[i].reason, RepairReason::kHashMismatch);
  }
  EXPECT_EQ(plan->repair_actions[1].download_url, "http://h/b/blob-a");
  EXPECT_EQ(plan->repair_actions[1].expected_size, 4u);
  // The twins' blob counts once; a critical file is no critical mismatch here.
  EXPECT_EQ(plan->summary, (ClientUpdateSummaryOutput{4, 1, 0, 3, 0, 7}));
  EXPECT_TRUE(plan->has_pending_repairs);
  // The critical twin.bin alone blocks the launch; the other two actions are optional.
  EXPECT_FALSE(plan->can_launch);
  EXPECT_TRUE(check_plan_consistency(*plan));
  EXPECT_EQ(plan->manifest, m);

  // A manifest without files is no error: the plan is empty, nothing is pending and the launch is
  // allowed.
  UpdateManifestOutput empty;
  auto none = build_full_repair_plan(*files::Folder::open(dir.path()), {}, empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->summary, ClientUpdateSummaryOutput{});
  EXPECT_FALSE(none->has_pending_repairs);
  EXPECT_TRUE(none->can_launch);
}

}  // namespace
}  // namespace pelmo::updater
