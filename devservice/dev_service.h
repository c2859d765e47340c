// The development security service: a real HTTP server of ours on 127.0.0.1
// that answers the launcher's calls with seeded demo data, and that tests can
// script per method and path (status, headers, body, a delay before the head,
// a stall or reset in the middle of the body, closing without a reply) while
// it records every request it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/date_time.h"

namespace pelmo::dev {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay_before_head{0};
  // After this many body bytes: wait `stall_for`, then send the rest.
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall_for{0};
  // After this many body bytes the connection is reset.
  std::optional<std::size_t> reset_after_bytes;
  // The connection is closed before anything is sent.
  bool close_without_reply = false;
};

// How the next request for one blob is answered instead of the plain way
// (the blob's bytes, or the asked range of them with 206).
struct BlobScript {
  // This status and a short text instead of the blob.
  std::optional<int> status;
  // The whole blob with 200, whatever range is asked.
  bool ignore_range = false;
  // 206 with the whole blob when no range is asked.
  bool partial_without_range = false;
  // The connection is reset once this many body bytes have been sent and
  // acknowledged by the peer.
  std::optional<std::uint64_t> reset_after_bytes;
  // The body is sent this many bytes at a time with this pause before each
  // piece after the first.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  std::chrono::milliseconds delay_before_head{0};
  // Every byte of the blob inverted.
  bool wrong_bytes = false;
  // This many zero bytes after the blob, counted in the length.
  std::uint64_t extra_bytes = 0;
};

struct BlobRequest {
  std::string blob_path;
  std::string range;  // the Range header as sent; empty when none
};

struct BlobCounters {
  // Requests for blobs between their arrival and the handing over of the
  // last body byte (or their failure).
  std::size_t in_flight = 0;
  std::size_t peak_in_flight = 0;
  std::uint64_t bytes_sent = 0;  // body bytes of blobs
  std::vector<BlobRequest> requests;
};

// Called on the server's thread as each blob request arrives, before its
// reply, with the blob path and the Range header (empty when none).
using BlobRequestObserver =
    std::function<void(const std::string& blob_path, const std::string& range)>;

// A plain scripted reply.
ScriptedReply reply(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {});

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded by the HTTP library
  std::string target;  // as sent: path and query, still percent-encoded
  std::multimap<std::string, std::string> headers;
  std::string body;
  UtcDateTime received_at;
  std::chrono::steady_clock::time_point received_mono;
  // Requests sent over one connection share this number.
  std::uint64_t connection = 0;

  std::string header(const std::string& name) const;
};

class DevSecurityService {
 public:
  DevSecurityService();
  ~DevSecurityService();
  DevSecurityService(const DevSecurityService&) = delete;
  DevSecurityService& operator=(const DevSecurityService&) = delete;

  // Starts listening on 127.0.0.1 (port 0: a free port); returns the port, or
  // -1 when the port could not be bound. A stopped service may start again,
  // keeping its state, for instance on port() to come back where it was.
  int start(int port = 0);
  void stop();
  int port() const;
  std::string base_url() const;

  // The next requests to `method` `path` get these replies, in order; then
  // the built-in behaviour resumes.
  void script(const std::string& method, const std::string& path,
              std::vector<ScriptedReply> replies);
  // Every request to `method` `path` gets `reply` until the scripts are cleared.
  void script_always(const std::string& method, const std::string& path, ScriptedReply reply);
  void clear_scripts();

  // The built-in /health reports the local time shifted by this much.
  void set_clock_skew(std::chrono::milliseconds skew);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const;
  // Distinct connections that carried requests.
  std::size_t connection_count() const;
  void clear_requests();

  // ---- Update channel, releases, blobs and the launcher installer ----

  // What /updates/state names; none: null. The link defaults to the
  // development installer below, the minimum version to none.
  void set_minimum_launcher_version(std::optional<std::string> version);
  void set_launcher_download_url(std::optional<std::string> url);
  // While held, requests for /updates/manifest wait (at most a minute) and
  // are answered once it is let go, so a check under way can be seen.
  void hold_update_manifest(bool held);
  // A published release's manifest comes with an ETag that names its body
  // (its digest), and a request naming it (If-None-Match) is answered 304
  // without a body; when not sent, every request gets the whole manifest.
  // Sent by default.
  void send_update_manifest_tags(bool sent);
  // The tag of the published release's manifest; none before a release is
  // published.
  std::optional<std::string> update_manifest_tag() const;

  // The development installer: a shell script signed with the development
  // signer that, once its launcher has ended, writes to `record_path` (when
  // given) its arguments, working folder, process and session ids.
  enum class InstallerMode {
    kSigned,           // paced: a pause in the middle of the body
    kNoContentLength,  // chunked, paced the same way
    kNotFound,
    kStall,         // stops sending in the middle of the body
    kResetMidBody,  // the connection is reset in the middle of the body
    kUnsigned,
    kOtherSigner,
    kChangedByte,  // signed, then one byte of the script changed
  };
  // `redirects`: the link answers with this many redirects first.
  void set_launcher_installer(InstallerMode mode, std::string record_path = {}, int redirects = 0);
  // How long a paced installer pauses in the middle (400 ms unless changed).
  void set_launcher_installer_pause(std::chrono::milliseconds pause);
  std::string launcher_installer_url() const;

  struct ReleaseOptions {
    std::map<std::string, std::string>
        policies;  // by path: "required" (default), "optional", "critical"
    std::vector<std::string> excluded_paths;
    std::vector<std::string> repair_if_missing_paths;
  };
  // Publishes the files below `folder` (sizes, BLAKE3 digests, blob paths
  // "blobs/<digest>") as the current release, with a matching channel
  // summary. Each publication is a new release: version 1.0.<n> and a later
  // time. False, changing nothing, when the folder cannot be read.
  bool publish_release_from_folder(const std::string& folder, const ReleaseOptions& options);
  bool publish_release_from_folder(const std::string& folder) {
    return publish_release_from_folder(folder, {});
  }
  // The blob path of the current release's file `path` (as the manifest
  // names it), for scripting its downloads with script_blob; none when the
  // release has no such file. A published release's blobs are served from
  // its files as they lie.
  std::optional<std::string> release_blob_path(const std::string& path) const;
  // Fills `folder` with `files` small files in nested folders, for a large
  // release.
  static bool generate_release_folder(const std::string& folder, std::size_t files);

  // GET /blobs/<blob_path> serves the file's bytes, read as they are sent.
  void serve_blob(const std::string& blob_path, const std::string& file);
  // Blob paths not served by name are looked up below this folder.
  void set_blob_folder(const std::string& folder);
  // The next requests for the blob, one script each; then the standing
  // script, if any, or the plain way.
  void script_blob(const std::string& blob_path, std::vector<BlobScript> next);
  void script_blob_always(const std::string& blob_path, BlobScript script);
  void clear_blob_scripts();
  BlobCounters blob_counters() const;
  void clear_blob_counters();
  void set_blob_request_observer(BlobRequestObserver observer);

  // ---- Launch sessions and telemetry ----

  // Sessions opened from now on last this long (3600 s unless changed); the
  // policy of /launch/start reports it. Zero makes a session expire at once.
  void set_launch_session_ttl(std::chrono::seconds ttl);
  // Open launch sessions (expired ones included).
  std::size_t launch_session_count() const;

  // ---- Published content and media ----

  // Replaces the news with this JSON array of news items (the service's
  // written form); false, changing nothing, when it does not read.
  bool set_launcher_news(const std::string& json_array);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pelmo::dev
