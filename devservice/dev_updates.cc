// The update channel: /updates/state and /updates/manifest, for the
// built-in empty release or one published from a folder of client files.
#include <blake3.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/base/hashing.h"
#include "common/json/record.h"
#include "dev_service_state.h"
#include "models/update_manifest.h"

namespace pelmo::dev {

namespace {

// Serves the launcher's update channel as two GET routes: a short channel state and the full
// manifest. Publishing hashes a folder into a manifest, encodes it once and stores body, channel
// summary and tag together as one immutable object under s.mu. Handlers take a shared pointer to
// that object under the lock and answer from it after letting go, so a publication under way
// cannot mix two releases in one reply. Until something is published, replies are built from an
// empty release made on request. The minimum launcher version and download link stay outside the
// stored object and are filled in per request.
constexpr std::int64_t kFirstReleaseTime = 1735689600;

// Also the template of published releases: publish_release overwrites the version, time,
// signature, path lists and files and keeps the rest, so a change here shows in both kinds.
UpdateManifestOutput empty_release(int port) {
  UpdateManifestOutput m;
  m.schema_version = "pelmo-ruvo-update-manifest.v1";
  m.channel = "live";
  m.release_version = "1.0.0";
  m.published_at = UtcDateTime{kFirstReleaseTime, 0};
  m.hash_algorithm = "blake3";
  m.download_base_url = "http://127.0.0.1:" + std::to_string(port) + "/blobs";
  m.release_notes = {"Development release."};
  m.signature = {"ed25519", "dev-key", "unsigned-development-manifest"};
  return m;
}

// Leaves the minimum launcher version and download link unset; the /updates/state handler fills
// them in on its own copy.
UpdateChannelStateOutput channel_of(const UpdateManifestOutput& m) {
  UpdateChannelStateOutput st;
  st.channel = m.channel;
  st.manifest_available = true;
  UpdateManifestSummaryOutput summary;
  summary.schema_version = m.schema_version;
  summary.release_version = m.release_version;
  summary.published_at = m.published_at;
  summary.total_files = m.files.size();
  for (const auto& f : m.files) {
    summary.total_bytes += f.size;
    if (f.policy == ClientFilePolicy::kCritical) ++summary.critical_files;
  }
  summary.release_notes = m.release_notes;
  summary.signature = m.signature;
  st.manifest = summary;
  return st;
}

// Sends the word through the record reader as a JSON string, so the accepted spellings are those
// of the manifest model and need no second list here. None for an unknown word.
std::optional<ClientFilePolicy> policy_word(const std::string& word) {
  auto read = json::from_text<ClientFilePolicy>(nlohmann::json(word).dump());
  if (!read) return std::nullopt;
  return *read;
}

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string blake3;
};

// The service's manifests are what the launcher's own hashing is tested
// against, so they are hashed here with the BLAKE3 library itself.
std::optional<FileDigest> digest_of(const std::filesystem::path& path) {
  // The size is counted from the bytes hashed, not asked of the file system, so size and digest
  // describe the same read. An empty file gives size 0 and the digest of no input.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  FileDigest digest;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and fails the stream, yet its bytes still count: 70000
    // bytes arrive as 65536 and then 4464. Hashing must therefore come before the loop tests the
    // stream again.
    std::streamsize got = in.gcount();
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(got));
    digest.bytes += static_cast<std::uint64_t>(got);
  }
  // Reaching the end also leaves the stream failed, so bad() is what tells a read error from a
  // normal end.
  if (in.bad()) return std::nullopt;
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  for (unsigned char b : out) digest.blake3 += fmt::format("{:02x}", b);
  return digest;
}

// Takes s.mu itself, and the mutex is not recursive: call it without the lock. It copies the whole
// release, which is why the GET handlers turn to it only when they found nothing published.
UpdateManifestOutput current_release(DevSecurityService::State& s) {
  std::lock_guard lock(s.mu);
  return s.release ? *s.release : empty_release(s.port);
}

// Reads and hashes the folder without the lock, so requests are still answered meanwhile. The
// failing returns all come before the lock is taken, which leaves the current release and its
// number untouched.
bool publish_release(DevSecurityService::State& s, const std::string& folder,
                     const DevSecurityService::ReleaseOptions& options) {
  std::vector<UpdateManifestFileOutput> files;
  std::map<std::string, std::string> blobs;  // blob path -> the file that has its bytes
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!it->is_regular_file(ec)) continue;
    // Relative with forward slashes: this is the path in the manifest and also the key looked up
    // in options.policies. A policy for a path that is not in the folder has no effect.
    std::string relative = std::filesystem::relative(it->path(), folder, ec).generic_string();
    auto digest = digest_of(it->path());
    if (!digest) return false;
    UpdateManifestFileOutput f{relative, digest->bytes, digest->blake3, "blobs/" + digest->blake3,
                               ClientFilePolicy::kRequired};
    if (auto p = options.policies.find(relative); p != options.policies.end()) {
      auto word = policy_word(p->second);
      if (!word) return false;
      f.policy = *word;
    }
    // Files with equal content share one blob path, so the map keeps one of them for that blob
    // while the manifest lists each. The path is made absolute so that serving does not depend on
    // the working folder.
    blobs[f.blob_path] = std::filesystem::absolute(it->path(), ec).string();
    files.push_back(std::move(f));
  }
  // Directory iteration has no specified order; sorting keeps the manifest's file order
  // independent of it.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  std::lock_guard lock(s.mu);
  // Counts from 1, as 1.0.0 is the built-in release: the first publication is 1.0.1, timed 3600
  // seconds after kFirstReleaseTime, the second 1.0.2 at 7200.
  std::uint64_t n = ++s.releases_published;
  UpdateManifestOutput m = empty_release(s.port);
  m.release_version = "1.0." + std::to_string(n);
  m.published_at = UtcDateTime{kFirstReleaseTime + static_cast<std::int64_t>(n) * 3600, 0};
  m.signature.signature = "unsigned-development-manifest-" + std::to_string(n);
  m.excluded_paths = options.excluded_paths;
  m.repair_if_missing_paths = options.repair_if_missing_paths;
  m.files = std::move(files);
  // The tag names the body, not the publication: the body names this
  // service's address, so a service started again on another port serves
  // another body, which a launcher holding the old tag must be sent in full.
  std::string body = json::to_json(m);
  // The quotes belong to the tag, as HTTP requires, and names_entity_tag compares them too. The
  // digest must be taken before `body` is moved below, and channel_of must read `m` before it
  // moves into s.release.
  std::string tag = "\"" + blake3_hex(body) + "\"";
  s.published = std::make_shared<const DevSecurityService::State::PublishedRelease>(
      DevSecurityService::State::PublishedRelease{std::move(body), channel_of(m), std::move(tag)});
  s.release = std::move(m);
  // The blob routes serve the release's files from where they lie, read as
  // they are sent; a blob of an earlier release stays served.
  for (auto& [blob, file] : blobs) s.blob_files[blob] = std::move(file);
  return true;
}

// Whether an If-None-Match value ("*" or tags separated by commas) names
// `tag`.
bool names_entity_tag(std::string_view header, std::string_view tag) {
  // Compares item by item as exact text: "a", "b" names "b", but a weak W/"b" does not. An empty
  // header names nothing.
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "*" || item == tag) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so without it the last item would be examined
    // forever.
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool DevSecurityService::publish_release_from_folder(const std::string& folder,
                                                     const ReleaseOptions& options) {
  return publish_release(*state_, folder, options);
}

// `path` must match the manifest's spelling exactly, relative and with forward slashes.
std::optional<std::string> DevSecurityService::release_blob_path(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  if (!state_->release) return std::nullopt;
  for (const auto& f : state_->release->files) {
    if (f.path == path) return f.blob_path;
  }
  return std::nullopt;
}

bool DevSecurityService::generate_release_folder(const std::string& folder, std::size_t files) {
  for (std::size_t i = 0; i < files; ++i) {
    // Fifty files to a part and ten parts to a pack: file 1234 goes to pack2/part4, since 1234 /
    // 500 = 2 and 1234 / 50 % 10 = 4.
    std::filesystem::path dir = std::filesystem::path(folder) / ("pack" + std::to_string(i / 500)) /
                                ("part" + std::to_string(i / 50 % 10));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / ("file" + std::to_string(i) + ".dat"), std::ios::binary);
    // The number in the text makes each file's content differ, so the files do not collapse into
    // one blob when published.
    out << "client file " << i << '\n';
    // Also catches a folder that could not be created, because the file in it then fails to open.
    // Files already written stay.
    if (!out) return false;
  }
  return true;
}

void install_update_routes(DevSecurityService::State& s) {
  s.on("GET", "/updates/state", [&s](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<const DevSecurityService::State::PublishedRelease> published;
    {
      std::lock_guard lock(s.mu);
      published = s.published;
    }
    UpdateChannelStateOutput st = published ? published->channel : channel_of(current_release(s));
    {
      std::lock_guard lock(s.mu);
      st.minimum_launcher_version = s.minimum_launcher_version;
      // Two levels of optional: the outer one empty means no link was set and gives the
      // installer's; an inner empty one is kept and reported as null. installer_url runs with s.mu
      // held, so it must not lock it.
      st.launcher_download_url = s.launcher_download_url.value_or(installer_url(s));
    }
    reply_json(res, 200, json::to_json(st));
  });
  s.on("GET", "/updates/manifest", [&s](const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock lock(s.mu);
      // Passes at once when nothing is held. After a minute the request is answered even if the
      // hold is still on.
      s.stopping_cv.wait_for(lock, std::chrono::minutes(1),
                             [&s] { return !s.manifest_held || s.stopping; });
    }
    std::shared_ptr<const DevSecurityService::State::PublishedRelease> published;
    bool tagged;
    {
      std::lock_guard lock(s.mu);
      // Taken after the wait, so a release published during the hold is the one sent.
      published = s.published;
      tagged = s.manifest_tags;
    }
    if (published && tagged) {
      res.set_header("ETag", published->etag);
      if (names_entity_tag(req.get_header_value("If-None-Match"), published->etag)) {
        res.status = 304;
        return;
      }
    }
    reply_json(res, 200, published ? published->json : json::to_json(current_release(s)));
  });
  // {"folder": "...", "policies": {"<path>": "optional"}, "excludedPaths": [...],
  //  "repairIfMissingPaths": [...]}: publishes the folder as a new release.
  s.control("POST", "/_dev/release", [&s](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    DevSecurityService::ReleaseOptions options;
    // The object test must come first, as value() throws on other types, including the discarded
    // value a failed parse gives.
    bool ok = j.is_object() && j.value("folder", nlohmann::json()).is_string();
    // Missing keys take the defaults, while a key of the wrong type throws and ends as a 400.
    try {
      if (ok) {
        options.policies = j.value("policies", std::map<std::string, std::string>{});
        options.excluded_paths = j.value("excludedPaths", std::vector<std::string>{});
        options.repair_if_missing_paths =
            j.value("repairIfMissingPaths", std::vector<std::string>{});
      }
    } catch (const nlohmann::json::exception&) {
      ok = false;
    }
    if (!ok || !publish_release(s, j["folder"].get<std::string>(), options)) {
      res.status = 400;
      return;
    }
    res.set_content(json::to_json(current_release(s)), "application/json");
  });
}

void DevSecurityService::set_minimum_launcher_version(std::optional<std::string> version) {
  std::lock_guard lock(state_->mu);
  state_->minimum_launcher_version = std::move(version);
}

// Passing none sets the link to null; it does not bring back the installer's link.
void DevSecurityService::set_launcher_download_url(std::optional<std::string> url) {
  std::lock_guard lock(state_->mu);
  state_->launcher_download_url = std::move(url);
}

void DevSecurityService::send_update_manifest_tags(bool sent) {
  std::lock_guard lock(state_->mu);
  state_->manifest_tags = sent;
}

// Answers even while sending tags is switched off.
std::optional<std::string> DevSecurityService::update_manifest_tag() const {
  std::lock_guard lock(state_->mu);
  if (!state_->published) return std::nullopt;
  return state_->published->etag;
}

void DevSecurityService::hold_update_manifest(bool held) {
  {
    std::lock_guard lock(state_->mu);
    state_->manifest_held = held;
  }
  // The waiting handlers share this condition variable with the service's stop, so all are woken
  // and each checks its own condition.
  state_->stopping_cv.notify_all();
}

}  // namespace pelmo::dev
