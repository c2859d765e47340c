// The update channel: /updates/state and /updates/manifest.
#include "dev_service_state.h"
#include "models/json/record.h"
#include "models/update_manifest.h"

namespace pelmo::dev {

void install_update_routes(DevSecurityService::State& s) {
  s.on("GET", "/updates/state", [&s](const httplib::Request&, httplib::Response& res) {
    UpdateChannelStateOutput st;
    {
      std::lock_guard lock(s.mu);
      st.minimum_launcher_version = s.minimum_launcher_version;
      st.launcher_download_url = s.launcher_download_url.value_or(installer_url(s));
    }
    st.channel = "live";
    st.maintenance_mode = false;
    st.manifest_available = true;
    UpdateManifestSummaryOutput m;
    m.schema_version = "pelmo-ruvo-update-manifest.v1";
    m.release_version = "1.0.0";
    m.published_at = UtcDateTime{1735689600, 0};
    m.signature = {"ed25519", "dev-key", "unsigned-development-manifest"};
    st.manifest = m;
    reply_json(res, 200, json::to_json(st));
  });
  s.on("GET", "/updates/manifest", [&s](const httplib::Request&, httplib::Response& res) {
    UpdateManifestOutput m;
    m.schema_version = "pelmo-ruvo-update-manifest.v1";
    m.channel = "live";
    m.release_version = "1.0.0";
    m.published_at = UtcDateTime{1735689600, 0};
    m.hash_algorithm = "blake3";
    m.download_base_url = "http://127.0.0.1:" + std::to_string(s.port) + "/blobs";
    m.release_notes = {"Development release."};
    m.signature = {"ed25519", "dev-key", "unsigned-development-manifest"};
    reply_json(res, 200, json::to_json(m));
  });
}

void DevSecurityService::set_minimum_launcher_version(std::optional<std::string> version) {
  std::lock_guard lock(state_->mu);
  state_->minimum_launcher_version = std::move(version);
}

void DevSecurityService::set_launcher_download_url(std::optional<std::string> url) {
  std::lock_guard lock(state_->mu);
  state_->launcher_download_url = std::move(url);
}

}  // namespace pelmo::dev
