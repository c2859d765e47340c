// The update manifest as the hasher reads it: the files to expect in the client
// folder, with their sizes, digests and policies, and the release they belong to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hasher/words.h"
#include "common/json/record.h"

namespace pelmo::quillet {

using pelmo::ClientFilePolicy;

struct UpdateManifestFile {
  std::string path;  // relative to the client folder, '/' or '\' as the publisher wrote it
  std::uint64_t size = 0;
  std::string blake3;
  std::string blob_path;
  ClientFilePolicy policy = ClientFilePolicy::kRequired;
};
PELMO_RECORD(UpdateManifestFile, json::field("path", &Self::path), json::field("size", &Self::size),
             json::field("blake3", &Self::blake3), json::field("blobPath", &Self::blob_path),
             json::field("policy", &Self::policy))

struct UpdateManifestSignature {
  std::string algorithm;
  std::string key_id;
  std::string signature;
};
PELMO_RECORD(UpdateManifestSignature, json::field("algorithm", &Self::algorithm),
             json::field("keyId", &Self::key_id), json::field("signature", &Self::signature))

struct UpdateManifestDocument {
  std::string schema_version;
  std::string channel;
  std::string release_version;
  UtcDateTime published_at;
  std::optional<std::string> minimum_launcher_version;
  std::string hash_algorithm;
  std::string download_base_url;
  std::vector<std::string> release_notes;
  std::vector<std::string> excluded_paths;
  std::vector<std::string> repair_if_missing_paths;
  std::vector<UpdateManifestFile> files;
  UpdateManifestSignature signature;
};
PELMO_RECORD(UpdateManifestDocument, json::field("schemaVersion", &Self::schema_version),
             json::field("channel", &Self::channel),
             json::field("releaseVersion", &Self::release_version),
             json::field("publishedAt", &Self::published_at),
             json::field("minimumLauncherVersion", &Self::minimum_launcher_version),
             json::field("hashAlgorithm", &Self::hash_algorithm),
             json::field("downloadBaseUrl", &Self::download_base_url),
             json::defaulted("releaseNotes", &Self::release_notes),
             json::defaulted("excludedPaths", &Self::excluded_paths),
             json::defaulted("repairIfMissingPaths", &Self::repair_if_missing_paths),
             json::defaulted("files", &Self::files), json::field("signature", &Self::signature))

// Reads the whole manifest text; the error carries the line and column.
Expected<UpdateManifestDocument, std::string> update_manifest_document_from_json(
    std::string_view text);

// The checks that come on top of reading, in their fixed order; the first
// broken one fails with its message.
Expected<Unit, std::string> validate_manifest(const UpdateManifestDocument& manifest);

}  // namespace pelmo::quillet
