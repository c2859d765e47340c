// A small client folder with a manifest made from its files (real sizes and
// BLAKE3 digests), a channel state, and a hash cache that records the files
// as they lie, the way a fully healthy scan leaves them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/files/client_path_forms.h"
#include "support/temp_dir.h"
#include "updater/client_inventory.h"
#include "updater/file_checks.h"
#include "updater/hash_cache.h"
#include "updater/repair_plan.h"
#include "updater/update_folders.h"

namespace pelmo::test {

class ClientFixture {
 public:
  ClientFixture() { std::filesystem::create_directories(workspace()); }

  std::string folder() const { return dir_.path(); }
  std::string workspace() const { return dir_.file(".pelmo-updater"); }
  // The folder and its workspace as one command opens them.
  updater::UpdateFolders folders() const { return updater::UpdateFolders::open(folder()); }
  std::string cache_path() const { return workspace() + "/hash-cache.json"; }
  // The hash cache as the workspace holds it (a test fails without one).
  PersistedHashCacheDocument cache() const {
    auto loaded = updater::load_persisted_hash_cache(folders().workspace());
    EXPECT_TRUE(loaded && *loaded) << "no hash cache";
    return loaded && *loaded ? **loaded : PersistedHashCacheDocument{};
  }
  void save_cache(const PersistedHashCacheDocument& doc) const {
    EXPECT_TRUE(updater::save_persisted_hash_cache(folders().workspace(), doc));
  }
  std::string path(const std::string& relative) const { return dir_.file(relative); }

  // Writes the file (parents made) with a fixed modification time.
  void write(const std::string& relative, const std::string& content,
             std::int64_t mtime = 1700000000) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << content;
    touch(relative, mtime);
  }
  void touch(const std::string& relative, std::int64_t mtime) const {
    struct utimbuf times {
      static_cast<time_t>(mtime), static_cast<time_t>(mtime)
    };
    ::utime(path(relative).c_str(), &times);
  }

  // A manifest entry for the file as it lies now.
  UpdateManifestFileOutput entry(const std::string& relative,
                                 ClientFilePolicy policy = ClientFilePolicy::kRequired) const {
    auto digest = updater::hash_file_blake3(path(relative));
    return {relative, digest->bytes, digest->blake3, "blobs/" + digest->blake3, policy};
  }
  // An entry for a file that does not lie there.
  static UpdateManifestFileOutput absent(const std::string& relative, std::uint64_t size = 3) {
    return {relative, size, std::string(64, 'a'), "blobs/" + relative, ClientFilePolicy::kRequired};
  }

  static UpdateManifestOutput manifest(std::vector<UpdateManifestFileOutput> files,
                                       std::string release = "1.0.0") {
    UpdateManifestOutput m;
    m.schema_version = "pelmo-ruvo-update-manifest.v1";
    m.channel = "live";
    m.release_version = release;
    m.published_at = UtcDateTime{
        1735689600 + static_cast<std::int64_t>(std::hash<std::string>{}(release) % 1000), 0};
    m.hash_algorithm = "blake3";
    m.download_base_url = "http://127.0.0.1:9/blobs";
    m.files = std::move(files);
    m.signature = {"ed25519", "dev-key", "sig-" + release};
    return m;
  }
  static UpdateChannelStateOutput channel_state() {
    UpdateChannelStateOutput s;
    s.channel = "live";
    s.manifest_available = true;
    return s;
  }

  // The cache a healthy scan of `manifest` leaves: every present included
  // file under its compare form, as the inventory sees it.
  void write_healthy_cache(const UpdateManifestOutput& manifest) const {
    auto opened = folders();
    auto inventory = updater::inventory_client_folder(opened.game(), opened.ownership());
    PersistedHashCacheDocument doc;
    doc.schema_version = std::string(kHashCacheSchema);
    doc.client_root = folder();
    doc.manifest_signature = updater::manifest_signature_key(manifest);
    for (const auto& f : manifest.files) {
      auto found = inventory->files.find(files::normalize_client_path(f.path));
      if (found == inventory->files.end()) continue;
      doc.entries[found->first] = {found->second.size, found->second.modified_unix_seconds,
                                   f.blake3};
    }
    ASSERT_TRUE(updater::save_persisted_hash_cache(opened.workspace(), doc));
  }

  // A healthy plan of the manifest (no repairs).
  static ClientUpdatePlanOutput healthy_plan(const UpdateManifestOutput& manifest) {
    ClientUpdatePlanOutput p;
    p.channel_state = channel_state();
    p.manifest = manifest;
    p.summary.expected_files = manifest.files.size();
    p.summary.healthy_files = manifest.files.size();
    p.can_launch = true;
    return p;
  }

 private:
  TempDir dir_;
};

}  // namespace pelmo::test
