/*
 * Turns either a scan's per-file results or the manifest alone into a plan of repair actions with
 * counts. Entries are first collected without a download address and then given one from the
 * manifest's base; the byte total, the pending flag and the launch flag are derived from the
 * finished list. A plan from a scan passes last through the step that drops protected root files
 * already present, while a full repair leaves them out as it goes. The consistency check
 * recomputes the derived values, so code that changes the action list must refresh them as well.
 */
#include "updater/repair_plan.h"

#include <set>

#include "common/base/saturating.h"
#include "common/base/text.h"
#include "updater/file_checks.h"
#include "updater/path_rules.h"

namespace pelmo::updater {

namespace {

// Stops at zero instead of wrapping: 3 less 5 gives 0, not a huge count.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

}  // namespace

// The values point into manifest.files, so the manifest must outlive the index, and its file list
// must not change while the index is in use.
ManifestIndex build_manifest_index(const UpdateManifestOutput& manifest) {
  ManifestIndex index;
  index.reserve(manifest.files.size());
  for (const UpdateManifestFileOutput& f : manifest.files)
    index[normalize_client_path(f.path)] = &f;
  return index;
}

Result<RepairEntry> resolve_repair_entry(const ManifestIndex& index,
                                         const QuilletFileResult& result, RepairReason reason) {
  // Both sides go through normalize_client_path, so a scan path spelled differently from the
  // manifest's still meets its entry when the two share a key form.
  auto found = index.find(normalize_client_path(result.path));
  if (found == index.end()) {
    return unexpected(app_error(
        "UPDATE_PLAN_PREPARATION_FAILED",
        "The launcher could not resolve the update manifest entry for '" + result.path + "'."));
  }
  return RepairEntry{result.path,          result.policy,          reason,
                     result.expected_size, result.expected_blake3, found->second->blob_path};
}

// Base "a/b//" and blob "/c" give "a/b/c"; an empty blob still leaves the slash, so "a" and ""
// give "a/".
std::string join_download_url(std::string_view base, std::string_view blob) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!blob.empty() && blob.front() == '/') blob.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += blob;
  return out;
}

std::vector<ClientUpdateRepairActionOutput> attach_download_urls(std::vector<RepairEntry> entries,
                                                                 std::string_view base) {
  std::vector<ClientUpdateRepairActionOutput> out;
  out.reserve(entries.size());
  for (RepairEntry& e : entries) {
    // Built before the moves below, since it reads blob_path, which the next statement hands over
    // to the action.
    std::string url = join_download_url(base, e.blob_path);
    out.push_back({std::move(e.path), e.policy, e.reason, e.expected_size,
                   std::move(e.expected_blake3), std::move(e.blob_path), std::move(url)});
  }
  return out;
}

DownloadKey download_key(std::string_view expected_blake3, std::uint64_t expected_size,
                         std::string_view url) {
  // Digests that differ only in letter case give one key; the address is compared exactly as
  // written.
  return {ascii_lower(expected_blake3), expected_size, std::string(url)};
}

std::vector<ClientUpdateRepairActionOutput> unique_downloads(
    const std::vector<ClientUpdateRepairActionOutput>& actions) {
  std::set<DownloadKey> seen;
  std::vector<ClientUpdateRepairActionOutput> out;
  for (const auto& a : actions) {
    // The insert succeeds only for a key not met before, so the first action of each key stays and
    // the order is kept.
    if (seen.insert(download_key(a.expected_blake3, a.expected_size, a.download_url)).second)
      out.push_back(a);
  }
  return out;
}

std::uint64_t bytes_to_download(const std::vector<ClientUpdateRepairActionOutput>& actions) {
  std::uint64_t total = 0;
  // Two actions of 100 bytes with one digest and one address add 100, not 200.
  for (const auto& a : unique_downloads(actions)) total = saturating_add(total, a.expected_size);
  return total;
}

bool all_optional(const std::vector<ClientUpdateRepairActionOutput>& actions) {
  for (const auto& a : actions) {
    if (a.policy != ClientFilePolicy::kOptional) return false;
  }
  return true;
}

Result<ClientUpdatePlanOutput> build_plan_from_scan(const files::Folder& client_folder,
                                                    UpdateChannelStateOutput channel_state,
                                                    UpdateManifestOutput manifest,
                                                    QuilletOutput scan) {
  ClientUpdateSummaryOutput summary;
  std::vector<RepairEntry> entries;
  if (!scan.files.empty()) {
    ManifestIndex index = build_manifest_index(manifest);
    for (const QuilletFileResult& r : scan.files) {
      if (r.status == ClientFileStatus::kHealthy) {
        ++summary.healthy_files;
        continue;
      }
      // A status that is neither healthy nor modified is planned as missing.
      RepairReason reason = RepairReason::kMissing;
      if (r.status == ClientFileStatus::kModified) {
        // With 100 bytes expected, an actual size of 100 means the content differs and 90 means
        // the size does; an unknown size also counts as a size mismatch.
        reason = r.actual_size && *r.actual_size == r.expected_size ? RepairReason::kHashMismatch
                                                                    : RepairReason::kSizeMismatch;
      }
      auto entry = resolve_repair_entry(index, r, reason);
      PELMO_TRY(entry);
      entries.push_back(std::move(entry).value());
      ++(reason == RepairReason::kMissing ? summary.missing_files : summary.modified_files);
      if (r.policy == ClientFilePolicy::kCritical) ++summary.critical_mismatches;
    }
    // Summed from what was counted, not taken from the scan's own summary, so that healthy files
    // equal expected files less repairs, as plan_is_consistent demands.
    summary.expected_files = summary.healthy_files + summary.missing_files + summary.modified_files;
  } else {
    // Without per-file results the scan's own counts and actions are taken over; the byte total is
    // still computed below.
    summary.expected_files = scan.summary.expected_files;
    summary.healthy_files = scan.summary.healthy_files;
    summary.missing_files = scan.summary.missing_files;
    summary.modified_files = scan.summary.modified_files;
    summary.critical_mismatches = scan.summary.critical_mismatches;
    entries = std::move(scan.repair_actions);
  }
  ClientUpdatePlanOutput plan;
  plan.repair_actions = attach_download_urls(std::move(entries), manifest.download_base_url);
  summary.bytes_to_download = bytes_to_download(plan.repair_actions);
  plan.has_pending_repairs = !plan.repair_actions.empty();
  plan.can_launch = all_optional(plan.repair_actions);
  plan.summary = summary;
  plan.channel_state = std::move(channel_state);
  plan.manifest = std::move(manifest);
  return preserve_protected_root_files(client_folder, std::move(plan));
}

Result<ClientUpdatePlanOutput> build_full_repair_plan(const files::Folder& client_folder,
                                                      UpdateChannelStateOutput channel_state,
                                                      UpdateManifestOutput manifest) {
  std::vector<RepairEntry> entries;
  ClientUpdateSummaryOutput summary;
  for (const UpdateManifestFileOutput* f : included_manifest_files(manifest)) {
    ++summary.expected_files;
    auto present = protected_root_file_present(client_folder, f->path);
    PELMO_TRY(present);
    if (*present) {
      ++summary.healthy_files;
      continue;
    }
    // Nothing was compared, so each file is planned as a hash mismatch and counted as modified;
    // the missing count stays zero.
    entries.push_back(RepairEntry{f->path, f->policy, RepairReason::kHashMismatch, f->size,
                                  f->blake3, f->blob_path});
  }
  ClientUpdatePlanOutput plan;
  plan.repair_actions = attach_download_urls(std::move(entries), manifest.download_base_url);
  summary.modified_files = plan.repair_actions.size();
  summary.bytes_to_download = bytes_to_download(plan.repair_actions);
  plan.summary = summary;
  plan.has_pending_repairs = !plan.repair_actions.empty();
  plan.can_launch = all_optional(plan.repair_actions);
  plan.channel_state = std::move(channel_state);
  plan.manifest = std::move(manifest);
  return plan;
}

Result<ClientUpdatePlanOutput> preserve_protected_root_files(const files::Folder& client_folder,
                                                             ClientUpdatePlanOutput plan) {
  std::vector<ClientUpdateRepairActionOutput> actions = std::move(plan.repair_actions);
  std::vector<ClientUpdateRepairActionOutput> kept;
  std::uint64_t preserved = 0, missing = 0, modified = 0, critical = 0;
  for (auto& a : actions) {
    auto present = protected_root_file_present(client_folder, a.path);
    PELMO_TRY(present);
    if (!*present) {
      kept.push_back(std::move(a));
      continue;
    }
    ++preserved;
    ++(a.reason == RepairReason::kMissing ? missing : modified);
    if (a.policy == ClientFilePolicy::kCritical) ++critical;
  }
  plan.repair_actions = std::move(kept);
  // With nothing taken out, the kept list holds the same actions in the same order, and the
  // summary needs no change.
  if (preserved == 0) return plan;
  ClientUpdateSummaryOutput& s = plan.summary;
  s.bytes_to_download = bytes_to_download(plan.repair_actions);
  // Of 10 expected files with 7 healthy, 2 missing and 1 modified, keeping one missing file gives
  // 8, 1 and 1, which still adds up to 10.
  s.healthy_files = saturating_add(s.healthy_files, preserved);
  s.missing_files = saturating_sub(s.missing_files, missing);
  s.modified_files = saturating_sub(s.modified_files, modified);
  s.critical_mismatches = saturating_sub(s.critical_mismatches, critical);
  plan.has_pending_repairs = !plan.repair_actions.empty();
  plan.can_launch = all_optional(plan.repair_actions);
  return plan;
}

bool plan_is_consistent(const ClientUpdatePlanOutput& plan) {
  const ClientUpdateSummaryOutput& s = plan.summary;
  std::uint64_t n = plan.repair_actions.size();
  std::uint64_t sum = saturating_add(s.missing_files, s.modified_files);
  // With 10 expected, 2 missing and 1 modified, the plan needs 3 actions and 7 healthy files. The
  // critical_mismatches count takes no part in the check.
  return n == sum && plan.has_pending_repairs == (n > 0) &&
         plan.can_launch == all_optional(plan.repair_actions) &&
         s.healthy_files == saturating_sub(s.expected_files, sum) &&
         s.bytes_to_download == bytes_to_download(plan.repair_actions);
}

Result<Unit> check_plan_consistency(const ClientUpdatePlanOutput& plan) {
  if (plan_is_consistent(plan)) return Unit{};
  return unexpected(app_error(
      "UPDATE_PLAN_INCONSISTENT",
      "The launcher detected an inconsistent client verification plan. Please refresh the "
      "client verification again."));
}

}  // namespace pelmo::updater
