// The repair plan: how a scan result becomes one, the invariants every plan
// must keep before it is stored, reused or applied, and the download helpers
// every plan builder shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/files/folder.h"
#include "models/app_error.h"
#include "models/hasher_documents.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"

namespace pelmo::updater {

// Manifest entries by the key form of their path; of two with one form
// the later wins.
using ManifestIndex = std::unordered_map<std::string, const UpdateManifestFileOutput*>;
ManifestIndex build_manifest_index(const UpdateManifestOutput& manifest);

// A repair action before its download address is known.
using RepairEntry = QuilletRepairAction;

Result<RepairEntry> resolve_repair_entry(const ManifestIndex& index,
                                         const QuilletFileResult& result, RepairReason reason);
std::vector<ClientUpdateRepairActionOutput> attach_download_urls(std::vector<RepairEntry> entries,
                                                                 std::string_view base);
// The base without trailing '/', one '/', the blob without leading '/'.
std::string join_download_url(std::string_view base, std::string_view blob);

// Two actions with equal keys are served by one download.
using DownloadKey = std::tuple<std::string, std::uint64_t, std::string>;
DownloadKey download_key(std::string_view expected_blake3, std::uint64_t expected_size,
                         std::string_view url);
std::vector<ClientUpdateRepairActionOutput> unique_downloads(
    const std::vector<ClientUpdateRepairActionOutput>& actions);
// Sum of expectedSize over the unique downloads, saturating.
std::uint64_t bytes_to_download(const std::vector<ClientUpdateRepairActionOutput>& actions);
// Every action optional (also when there is none).
bool all_optional(const std::vector<ClientUpdateRepairActionOutput>& actions);

Result<ClientUpdatePlanOutput> build_plan_from_scan(const files::Folder& client_folder,
                                                    UpdateChannelStateOutput channel_state,
                                                    UpdateManifestOutput manifest,
                                                    QuilletOutput scan);
// A repair of every included manifest file, whatever the folder holds, but
// for the protected root files the player has (counted healthy). Only their
// presence is looked at; nothing is hashed.
Result<ClientUpdatePlanOutput> build_full_repair_plan(const files::Folder& client_folder,
                                                      UpdateChannelStateOutput channel_state,
                                                      UpdateManifestOutput manifest);
// Takes out the actions of protected root files the player has, counting
// them healthy.
Result<ClientUpdatePlanOutput> preserve_protected_root_files(const files::Folder& client_folder,
                                                             ClientUpdatePlanOutput plan);

bool plan_is_consistent(const ClientUpdatePlanOutput& plan);
// UPDATE_PLAN_INCONSISTENT when the plan breaks its invariants.
Result<Unit> check_plan_consistency(const ClientUpdatePlanOutput& plan);

}  // namespace pelmo::updater
