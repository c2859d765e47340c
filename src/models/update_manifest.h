// The update channel state and the update manifest that the security service
// publishes, as the launcher carries them: read from the service's replies
// and from the prepared plan, written compact to the page and indented to
// update-manifest.json (the copy the client file hasher is given) and into
// prepared-plan.json.
//
// The records take the service's values as they come. Reading judges only the
// JSON form of each value: blank texts, an empty file list or counts that
// disagree with the manifest are kept and written again unchanged; the
// updater and the hasher check what they need where they use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/date_time.h"
#include "common/hasher/words.h"
#include "common/json/record.h"

namespace pelmo {

// Nothing checks the signature: its three texts travel unchanged to the page,
// into update-manifest.json and into the prepared plan, and the hasher marks
// its hash cache with the `signature` text.
struct UpdateManifestSignatureOutput {
  std::string algorithm;
  std::string key_id;
  std::string signature;

  bool operator==(const UpdateManifestSignatureOutput&) const = default;
};
PELMO_RECORD(UpdateManifestSignatureOutput, json::field("algorithm", &Self::algorithm),
             json::field("keyId", &Self::key_id), json::field("signature", &Self::signature))

// One client file. There is no default policy.
struct UpdateManifestFileOutput {
  std::string path;  // relative to the client folder
  std::uint64_t size = 0;
  std::string blake3;     // hexadecimal digest of the content
  std::string blob_path;  // relative to the manifest's downloadBaseUrl
  ClientFilePolicy policy = ClientFilePolicy::kRequired;

  bool operator==(const UpdateManifestFileOutput&) const = default;
};
PELMO_RECORD(UpdateManifestFileOutput, json::field("path", &Self::path),
             json::field("size", &Self::size), json::field("blake3", &Self::blake3),
             json::field("blobPath", &Self::blob_path), json::field("policy", &Self::policy))

// Only the two path lists may be left out (they read as empty); releaseNotes
// must be there, if only as [].
struct UpdateManifestOutput {
  std::string schema_version;
  std::string channel;
  std::string release_version;
  UtcDateTime published_at;
  std::optional<std::string> minimum_launcher_version;
  std::string hash_algorithm;
  std::string download_base_url;
  std::vector<std::string> excluded_paths;
  std::vector<std::string> repair_if_missing_paths;
  std::vector<std::string> release_notes;
  std::vector<UpdateManifestFileOutput> files;  // in the service's order
  UpdateManifestSignatureOutput signature;

  bool operator==(const UpdateManifestOutput&) const = default;
};
PELMO_RECORD(UpdateManifestOutput, json::field("schemaVersion", &Self::schema_version),
             json::field("channel", &Self::channel),
             json::field("releaseVersion", &Self::release_version),
             json::field("publishedAt", &Self::published_at),
             json::field("minimumLauncherVersion", &Self::minimum_launcher_version),
             json::field("hashAlgorithm", &Self::hash_algorithm),
             json::field("downloadBaseUrl", &Self::download_base_url),
             json::defaulted("excludedPaths", &Self::excluded_paths),
             json::defaulted("repairIfMissingPaths", &Self::repair_if_missing_paths),
             json::field("releaseNotes", &Self::release_notes), json::field("files", &Self::files),
             json::field("signature", &Self::signature))

// The channel's view of its current manifest, carried to the page unchanged;
// every member is required.
struct UpdateManifestSummaryOutput {
  std::string schema_version;
  std::string release_version;
  UtcDateTime published_at;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t critical_files = 0;
  std::vector<std::string> release_notes;
  UpdateManifestSignatureOutput signature;

  bool operator==(const UpdateManifestSummaryOutput&) const = default;
};
PELMO_RECORD(UpdateManifestSummaryOutput, json::field("schemaVersion", &Self::schema_version),
             json::field("releaseVersion", &Self::release_version),
             json::field("publishedAt", &Self::published_at),
             json::field("totalFiles", &Self::total_files),
             json::field("totalBytes", &Self::total_bytes),
             json::field("criticalFiles", &Self::critical_files),
             json::field("releaseNotes", &Self::release_notes),
             json::field("signature", &Self::signature))

// What the page needs to decide between playing, updating the launcher and
// showing maintenance. `manifest_available` is the service's flag and is
// kept even when it disagrees with `manifest`.
struct UpdateChannelStateOutput {
  std::string channel;
  bool maintenance_mode = false;
  std::optional<std::string> maintenance_message;
  std::optional<std::string> minimum_launcher_version;  // dotted numbers
  std::optional<std::string> launcher_download_url;     // the installer
  bool manifest_available = false;
  std::optional<UpdateManifestSummaryOutput> manifest;

  bool operator==(const UpdateChannelStateOutput&) const = default;
};
PELMO_RECORD(UpdateChannelStateOutput, json::field("channel", &Self::channel),
             json::field("maintenanceMode", &Self::maintenance_mode),
             json::field("maintenanceMessage", &Self::maintenance_message),
             json::field("minimumLauncherVersion", &Self::minimum_launcher_version),
             json::field("launcherDownloadUrl", &Self::launcher_download_url),
             json::field("manifestAvailable", &Self::manifest_available),
             json::field("manifest", &Self::manifest))

}  // namespace pelmo
