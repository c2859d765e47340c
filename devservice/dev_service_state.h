// The development service's inside: the server, the scripting and recording
// every endpoint shares, and the route table that each area of the service
// (sign-in, updates, launch, content, ...) fills from its own file.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/date_time.h"
#include "dev_service.h"
#include "models/content.h"
#include "models/update_manifest.h"

namespace pelmo::dev {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// {"error":{"code":…,"message":…}}
std::string envelope(std::string_view code, std::string_view message);
// 40 lower-case hex digits.
std::string random_token();
void reply_json(httplib::Response& res, int status, const std::string& body);
// Ends the connection that carries `req` at once with a reset.
void reset_connection(const httplib::Request& req);
// The same for the connection between these ports, from the thread that
// serves it (a body provider's).
void reset_connection_between(int remote_port, int local_port);
// That connection's socket, found from the thread that serves it; -1 when
// it is not found.
int connection_socket(int remote_port, int local_port);

struct Account {
  std::uint64_t uid;
  std::string username;
  std::string email;
  std::string password;
  std::uint64_t donate_coin = 0;
  bool blocked = true;
};

struct DevSecurityService::State {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  // One lock for everything below; handlers take it for short sections only.
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripts;
  std::map<std::pair<std::string, std::string>, ScriptedReply> sticky;
  std::vector<RecordedRequest> recorded;
  std::map<std::pair<std::string, int>, std::uint64_t> connections;
  // A descriptor of our own for the socket of each connection a worker is
  // serving, by worker: a stop shuts them, so that a worker waiting on an
  // idle kept-alive connection ends at once instead of at the keep-alive
  // time-out. Guarded by mu.
  std::map<std::thread::id, int> open_connections;
  void note_connection(const httplib::Request& req);
  void end_connection();
  void shut_connections();

  // ---- Accounts and sign-in (dev_auth.cc) ----

  std::map<std::string, Account> accounts;    // by user name
  std::map<std::string, std::string> tokens;  // token -> user name
  std::uint64_t next_uid = 1001;
  std::chrono::milliseconds clock_skew{0};

  // The account that `token` signs in as, when it names `username`; mu held.
  Account* account_for(const std::string& token, const std::string& username);

  // ---- Update channel and manifest (dev_updates.cc) ----

  std::optional<std::string> minimum_launcher_version;
  // None: the development installer's link.
  std::optional<std::optional<std::string>> launcher_download_url;
  // The release published from a folder; none: the built-in empty release.
  std::optional<UpdateManifestOutput> release;
  // Its JSON and its channel summary, made once when it is published: a
  // large release is served as a stored document, as the real service does,
  // not copied and encoded on each request.
  struct PublishedRelease {
    std::string json;
    UpdateChannelStateOutput channel;
    std::string etag;  // the digest of `json`: one body, one tag
  };
  std::shared_ptr<const PublishedRelease> published;
  std::uint64_t releases_published = 0;
  // While set, /updates/manifest waits (woken through stopping_cv).
  bool manifest_held = false;
  // A published release's manifest carries its ETag, and a request naming
  // it (If-None-Match) gets a 304 without a body.
  bool manifest_tags = true;
  // ---- Blobs of the releases (dev_blobs.cc) ----

  std::map<std::string, std::string> blob_files;  // blob path -> file
  std::string blob_folder;                        // other blob paths below it
  std::map<std::string, std::deque<BlobScript>> blob_scripts;
  std::map<std::string, BlobScript> blob_sticky;
  BlobCounters blob_counters;
  BlobRequestObserver blob_observer;

  // ---- Launch sessions and telemetry (dev_launch.cc) ----

  struct LaunchSession {
    std::string trace_id;
    // On the service's own (skewed) clock.
    UtcDateTime expires_at;
    // "started", then "validated" or "denied" by /launch/validate.
    std::string status = "started";
  };
  std::map<std::string, LaunchSession> launch_sessions;  // by launch session id
  std::chrono::seconds launch_session_ttl{3600};
  std::uint64_t next_launch_session = 1;

  // ---- Published content and media (dev_content.cc) ----

  std::vector<LauncherSlideOutput> slides;  // in their order
  std::vector<LauncherNewsOutput> news;
  std::vector<LauncherHeaderMenuItemOutput> header_menu;
  std::vector<LauncherFloatingMenuItemOutput> floating_menu;
  std::set<std::string> content_admins;  // user names with content rights
  std::uint64_t next_content_id = 1;
  struct Media {
    std::string mime_type;
    std::string bytes;
  };
  std::map<std::string, Media> media;  // served at /media/<name>

  // ---- The development launcher installer (dev_selfupdate.cc) ----

  DevSecurityService::InstallerMode installer_mode = DevSecurityService::InstallerMode::kSigned;
  std::string installer_record_path;
  int installer_redirects = 0;
  // The pause in the middle of a paced installer's body.
  std::chrono::milliseconds installer_pause{400};

  // ---- Routes ----

  struct Route {
    std::string method;
    std::string path;  // exact, or a prefix when `prefix`
    bool prefix = false;
    RouteHandler handler;
  };
  // Endpoints of the service, and control endpoints under /_dev/ for tests
  // that run the service as a process. The first matching route answers.
  std::vector<Route> routes;
  std::vector<Route> controls;

  void on(std::string method, std::string path, RouteHandler h) {
    routes.push_back({std::move(method), std::move(path), false, std::move(h)});
  }
  void on_prefix(std::string method, std::string prefix, RouteHandler h) {
    routes.push_back({std::move(method), std::move(prefix), true, std::move(h)});
  }
  void control(std::string method, std::string path, RouteHandler h) {
    controls.push_back({std::move(method), std::move(path), false, std::move(h)});
  }

  // Sleeps, but wakes when the service stops.
  void pause(std::chrono::milliseconds d);
  void record(const httplib::Request& req);
  std::optional<ScriptedReply> take_script(const std::string& method, const std::string& path);
  void play(const ScriptedReply& s, const httplib::Request& req, httplib::Response& res);
  void handle(const httplib::Request& req, httplib::Response& res);
};

// Each area installs its endpoints and seeds its demo data.
void install_auth_routes(DevSecurityService::State& s);
void install_update_routes(DevSecurityService::State& s);
void install_launch_routes(DevSecurityService::State& s);
void install_content_routes(DevSecurityService::State& s);
void install_selfupdate_routes(DevSecurityService::State& s);
// The link of the development installer on this service.
std::string installer_url(const DevSecurityService::State& s);
void install_blob_routes(DevSecurityService::State& s);

}  // namespace pelmo::dev
