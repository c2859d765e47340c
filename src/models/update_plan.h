// The client update plan: the outcome of one verification of the game
// folder. It goes to the page (compact) as the reply of prepare_client_update,
// into prepared-plan.json (indented) as the `plan` of the prepared plan
// document, and into the runtime record, where it is kept unchanged for reuse.
// The updater builds it; these records only carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/date_time.h"
#include "common/hasher/words.h"
#include "common/json/record.h"
#include "models/update_manifest.h"

namespace pelmo {

// The counters of one check, as the updater counts them.
struct ClientUpdateSummaryOutput {
  std::uint64_t expected_files = 0;
  std::uint64_t healthy_files = 0;
  std::uint64_t missing_files = 0;
  std::uint64_t modified_files = 0;
  std::uint64_t critical_mismatches = 0;
  std::uint64_t bytes_to_download = 0;

  bool operator==(const ClientUpdateSummaryOutput&) const = default;
};
PELMO_RECORD(ClientUpdateSummaryOutput, json::field("expectedFiles", &Self::expected_files),
             json::field("healthyFiles", &Self::healthy_files),
             json::field("missingFiles", &Self::missing_files),
             json::field("modifiedFiles", &Self::modified_files),
             json::field("criticalMismatches", &Self::critical_mismatches),
             json::field("bytesToDownload", &Self::bytes_to_download))

// One file to download and put in place.
struct ClientUpdateRepairActionOutput {
  std::string path;  // relative to the client folder
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
  RepairReason reason = RepairReason::kMissing;
  std::uint64_t expected_size = 0;
  std::string expected_blake3;
  std::string blob_path;     // the manifest's download path
  std::string download_url;  // absolute

  bool operator==(const ClientUpdateRepairActionOutput&) const = default;
};
PELMO_RECORD(ClientUpdateRepairActionOutput, json::field("path", &Self::path),
             json::field("policy", &Self::policy), json::field("reason", &Self::reason),
             json::field("expectedSize", &Self::expected_size),
             json::field("expectedBlake3", &Self::expected_blake3),
             json::field("blobPath", &Self::blob_path),
             json::field("downloadUrl", &Self::download_url))

// The updater sets both flags from the list: repairs are pending exactly when
// the list is not empty, and the game may start exactly when every action is
// optional. The page blocks the start when repairs are pending and the game
// may not start.
struct ClientUpdatePlanOutput {
  UpdateChannelStateOutput channel_state;
  UpdateManifestOutput manifest;
  ClientUpdateSummaryOutput summary;
  std::vector<ClientUpdateRepairActionOutput> repair_actions;
  bool has_pending_repairs = false;
  bool can_launch = false;

  bool operator==(const ClientUpdatePlanOutput&) const = default;
};
PELMO_RECORD(ClientUpdatePlanOutput, json::field("channelState", &Self::channel_state),
             json::field("manifest", &Self::manifest), json::field("summary", &Self::summary),
             json::field("repairActions", &Self::repair_actions),
             json::field("hasPendingRepairs", &Self::has_pending_repairs),
             json::field("canLaunch", &Self::can_launch))

// The schema tag of prepared-plan.json that the launcher writes and accepts.
inline constexpr std::string_view kPreparedClientUpdateSchemaVersion =
    "pelmo-ruvo-prepared-client-update.v1";

// prepared-plan.json. The reader takes any schemaVersion; whether the tag is
// the one above is the loader's decision.
struct PersistedPreparedClientUpdateDocument {
  std::string schema_version;
  UtcDateTime prepared_at;
  ClientUpdatePlanOutput plan;

  bool operator==(const PersistedPreparedClientUpdateDocument&) const = default;
};
PELMO_RECORD(PersistedPreparedClientUpdateDocument,
             json::field("schemaVersion", &Self::schema_version),
             json::field("preparedAt", &Self::prepared_at), json::field("plan", &Self::plan))

// prepared-plan-manifest-tag.json, beside prepared-plan.json: the entity tag
// the service gave for the plan's manifest, and the plan's release key, which
// ties the tag to that one plan file.
struct PreparedPlanManifestTagDocument {
  std::string manifest_tag;
  std::string manifest_signature;

  bool operator==(const PreparedPlanManifestTagDocument&) const = default;
};
PELMO_RECORD(PreparedPlanManifestTagDocument, json::field("manifestTag", &Self::manifest_tag),
             json::field("manifestSignature", &Self::manifest_signature))

// One step of a walk over repair actions: a copy of the next action, with
// `rest` moved past it, or none once `rest` is used up.
inline std::optional<ClientUpdateRepairActionOutput> copy_repair_action(
    std::span<const ClientUpdateRepairActionOutput>& rest) {
  if (rest.empty()) return std::nullopt;
  ClientUpdateRepairActionOutput copy = rest.front();
  rest = rest.subspan(1);
  return copy;
}

}  // namespace pelmo
