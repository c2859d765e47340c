#include "dev_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string_view>

#include "common/base/date_time.h"
#include "dev_service_state.h"

namespace pelmo::dev {
namespace {

// The inode of the TCP socket whose local and remote ports are these, from
// the kernel's table of the process's network namespace; 0 when none.
unsigned long socket_inode(int local_port, int remote_port) {
  // A socket opened for IPv6 is listed in the second table even when it carries IPv4, so both are
  // searched. Their columns come in the same order.
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout
      // inode"
      std::istringstream fields(line);
      std::string slot, local, remote, skip;
      unsigned long inode = 0;
      fields >> slot >> local >> remote;
      // The titles name eight columns here, but the two queues are joined by a colon into one
      // word, and so are the timer and its time, which leaves six to skip.
      for (int k = 0; k < 6; ++k) fields >> skip;  // st, queues, timers, retransmits, uid, timeout
      fields >> inode;
      auto port_of = [](const std::string& address) {
        // The port is the hexadecimal number after the last colon: ":1F90" gives 8080.
        auto colon = address.rfind(':');
        return colon == std::string::npos
                   ? -1
                   : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
      };
      // A socket that no process holds any more, such as one in TIME_WAIT, is listed with inode 0
      // and must not be taken for the live one. A line too short to parse fails the stream and is
      // passed over.
      if (fields && inode != 0 && port_of(local) == local_port && port_of(remote) == remote_port)
        return inode;
    }
  }
  return 0;
}

// The accepted socket that carries a request, found by its two ports. (The
// HTTP library hands handlers neither the socket nor a hook at accept.) The
// socket is told apart by its inode, read from the descriptors' links, so no
// other thread's descriptor is used: another connection's worker may close
// its socket at any moment. The one found belongs to the calling thread,
// which is serving that connection.
int find_connection_socket(int remote_port, int local_port) {
  // With both ends on this machine the table lists the connection twice, with the ports swapped.
  // Taking the service's port as the local one picks the service's end.
  unsigned long inode = socket_inode(local_port, remote_port);
  if (inode == 0) return -1;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    char target[64];
    // readlinkat writes no terminating null, so the length it returns bounds the comparison. The
    // wanted text has at most 29 characters, so a link cut off at 64 cannot match.
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      found = std::atoi(e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

void reset_connection(int remote_port, int local_port) {
  int fd = find_connection_socket(remote_port, local_port);
  if (fd < 0) return;
  // Lingering for zero seconds makes the final close drop unsent data and reset the connection.
  // The descriptor is not closed here, because the library's worker still owns it, and the copy
  // kept by note_connection() must be closed too before the socket goes.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  shutdown(fd, SHUT_RDWR);
}

// Absent fields fall back to status 200, an empty body and no delays. The two byte positions stay
// unset when absent, which differs from 0: a stall at 0 comes before the first body byte. A header
// value must be a string, or the conversion throws.
ScriptedReply reply_from_json(const nlohmann::json& j) {
  ScriptedReply r;
  r.status = j.value("status", 200);
  if (j.contains("headers")) {
    for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it) {
      r.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  r.body = j.value("body", std::string());
  r.delay_before_head = std::chrono::milliseconds(j.value("delayMs", 0));
  if (j.contains("stallAfterBytes")) r.stall_after_bytes = j["stallAfterBytes"].get<std::size_t>();
  r.stall_for = std::chrono::milliseconds(j.value("stallMs", 0));
  if (j.contains("resetAfterBytes")) r.reset_after_bytes = j["resetAfterBytes"].get<std::size_t>();
  r.close_without_reply = j.value("closeWithoutReply", false);
  return r;
}

}  // namespace

void reset_connection(const httplib::Request& req) {
  reset_connection(req.remote_port, req.local_port);
}

int connection_socket(int remote_port, int local_port) {
  return find_connection_socket(remote_port, local_port);
}

void reset_connection_between(int remote_port, int local_port) {
  reset_connection(remote_port, local_port);
}

std::string random_token() {
  // One generator for each thread, so the workers can draw tokens without a lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 40; ++i) s.push_back(kHex[rng() % 16]);
  return s;
}

std::string envelope(std::string_view code, std::string_view message) {
  nlohmann::json j = {{"error", {{"code", code}, {"message", message}}}};
  return j.dump();
}

void reply_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

ScriptedReply reply(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The caller must not hold mu. The wait releases it, so other requests are served meanwhile, and
// it returns at once when the service is already stopping.
void DevSecurityService::State::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  stopping_cv.wait_for(lock, d, [&] { return stopping; });
}

void DevSecurityService::State::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  for (const auto& [k, v] : req.headers) {
    // The HTTP library adds these four itself to describe the connection; the client did not send
    // them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    r.headers.emplace(k, v);
  }
  r.body = req.body;
  // The wall time is the real one, without the clock skew. The steady time lets gaps between
  // requests be measured even if the system clock is set.
  r.received_at = UtcDateTime::now();
  r.received_mono = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto key = std::make_pair(req.remote_addr, req.remote_port);
  auto it = connections.find(key);
  // Connections are told apart by the client's address and port and numbered from 1 as they first
  // appear. Requests on a kept-alive connection share its number.
  if (it == connections.end()) it = connections.emplace(key, connections.size() + 1).first;
  r.connection = it->second;
  recorded.push_back(std::move(r));
}

std::optional<ScriptedReply> DevSecurityService::State::take_script(const std::string& method,
                                                                    const std::string& path) {
  std::lock_guard lock(mu);
  auto key = std::make_pair(method, path);
  // Queued replies go first, one for each request, and a standing reply answers once they are used
  // up. With two queued, the third request gets the standing one. A used-up queue stays in the
  // map, hence the check for empty.
  if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
    ScriptedReply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = sticky.find(key); it != sticky.end()) return it->second;
  return std::nullopt;
}

void DevSecurityService::State::play(const ScriptedReply& s, const httplib::Request& req,
                                     httplib::Response& res) {
  if (s.close_without_reply) {
    reset_connection(req);
    return;
  }
  if (s.delay_before_head.count() > 0) pause(s.delay_before_head);
  res.status = s.status;
  std::string content_type = "application/json";
  for (const auto& [k, v] : s.headers) {
    // The content type is passed with the body, which sets that header itself; setting it here too
    // would send it twice.
    if (k == "Content-Type") {
      content_type = v;
    } else {
      res.set_header(k, v);
    }
  }
  if (!s.stall_after_bytes && !s.reset_after_bytes) {
    res.set_content(s.body, content_type);
    return;
  }
  auto body = std::make_shared<std::string>(s.body);
  // An unset position becomes one past the body's length, which no offset reaches: 11 for a body
  // of 10 bytes.
  std::size_t stall_at = s.stall_after_bytes.value_or(body->size() + 1);
  std::size_t reset_at = s.reset_after_bytes.value_or(body->size() + 1);
  auto stall_for = s.stall_for;
  int remote_port = req.remote_port, local_port = req.local_port;
  // Remembers across calls that the stall has happened. It is held by pointer because a closure's
  // own captures are constant.
  auto stalled = std::make_shared<bool>(false);
  res.set_content_provider(body->size(), content_type,
                           [this, body, stall_at, reset_at, stall_for, stalled, remote_port,
                            local_port](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // Checked ahead of the stall, so when both positions are equal the
                             // connection is reset without pausing.
                             if (offset == reset_at) {
                               reset_connection(remote_port, local_port);
                               return false;
                             }
                             if (offset == stall_at && !*stalled) {
                               *stalled = true;
                               pause(stall_for);
                             }
                             std::size_t end = body->size();
                             // Each piece ends at the next position, or the offset would jump over
                             // it. With 100 bytes, a stall at 40 and a reset at 70, bytes 0 to 39
                             // go out, then the pause, then 40 to 69, then the reset.
                             if (offset < stall_at) end = std::min(end, stall_at);
                             if (offset < reset_at) end = std::min(end, reset_at);
                             sink.write(body->data() + offset, end - offset);
                             return true;
                           });
}

namespace {

// Scripting, clock and recording controls shared by every area.
void install_control_routes(DevSecurityService::State& s) {
  s.control("POST", "/_dev/script", [&s](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object()) {
      res.status = 400;
      return;
    }
    std::vector<ScriptedReply> replies;
    // All replies are converted before any is stored, so one that throws leaves the scripts as
    // they were.
    for (const auto& r : j.value("replies", nlohmann::json::array()))
      replies.push_back(reply_from_json(r));
    std::lock_guard lock(s.mu);
    auto key =
        std::make_pair(j.value("method", std::string("GET")), j.value("path", std::string("/")));
    // Only the first reply becomes the standing one, and it replaces an earlier one. Without
    // "always" the replies queue up behind those still waiting.
    if (j.value("always", false) && !replies.empty()) {
      s.sticky[key] = replies.front();
    } else {
      for (auto& r : replies) s.scripts[key].push_back(std::move(r));
    }
    res.set_content("{}", "application/json");
  });
  s.control("POST", "/_dev/clock", [&s](const httplib::Request& req, httplib::Response& res) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    std::lock_guard lock(s.mu);
    // A body without skewMs, or one that is not an object, puts the clock back to real time.
    s.clock_skew = std::chrono::milliseconds(j.is_object() ? j.value("skewMs", 0) : 0);
    res.set_content("{}", "application/json");
  });
  // The clock skew, the launch sessions and the installer settings are left as they are.
  s.control("POST", "/_dev/reset", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    s.scripts.clear();
    s.sticky.clear();
    s.recorded.clear();
    s.connections.clear();
    res.set_content("{}", "application/json");
  });
  s.control("GET", "/_dev/requests", [&s](const httplib::Request&, httplib::Response& res) {
    nlohmann::json list = nlohmann::json::array();
    std::lock_guard lock(s.mu);
    for (const auto& r : s.recorded) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      list.push_back({{"method", r.method},
                      {"path", r.path},
                      {"target", r.target},
                      {"headers", headers},
                      {"body", r.body},
                      {"receivedAt", format_rfc3339(r.received_at)},
                      {"connection", r.connection}});
    }
    res.set_content(list.dump(), "application/json");
  });
}

bool matches(const DevSecurityService::State::Route& r, const httplib::Request& req) {
  if (r.method != req.method) return false;
  // Searching backwards from position 0 can match only at the start, so this tests whether the
  // path begins with the route's.
  return r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path;
}

// The library's workers, each of which tells the service when the
// connection it served has closed.
class ConnectionPool : public httplib::ThreadPool {
 public:
  explicit ConnectionPool(DevSecurityService::State& state)
      : httplib::ThreadPool(32), state_(state) {}
  void enqueue(std::function<void()> serve) override {
    // Both calls run on the worker's thread, whose id is the key under which note_connection()
    // stored the socket.
    httplib::ThreadPool::enqueue([this, serve = std::move(serve)] {
      serve();
      state_.end_connection();
    });
  }

 private:
  DevSecurityService::State& state_;
};

}  // namespace

void DevSecurityService::State::note_connection(const httplib::Request& req) {
  {
    std::lock_guard lock(mu);
    // A further request on the same connection ends here, so /proc is searched once per
    // connection. No other thread adds or removes this worker's entry, so the lock may be released
    // during the search.
    if (open_connections.contains(std::this_thread::get_id())) return;
  }
  // The socket found belongs to this worker, which is serving it now; the
  // copy stays valid whatever the worker does with its own descriptor.
  int fd = find_connection_socket(req.remote_port, req.local_port);
  // The copy is closed on exec, so a child process cannot inherit it and keep the connection open.
  // If no socket is found the request is still served, but shut_connections() cannot reach it.
  int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  std::lock_guard lock(mu);
  open_connections.emplace(std::this_thread::get_id(), copy);
}

void DevSecurityService::State::end_connection() {
  std::lock_guard lock(mu);
  // Closed and removed under one lock, so shut_connections() cannot meet a descriptor number
  // already given to something else. A connection that never sent a request has no entry.
  if (auto it = open_connections.find(std::this_thread::get_id()); it != open_connections.end()) {
    ::close(it->second);
    open_connections.erase(it);
  }
}

void DevSecurityService::State::shut_connections() {
  std::lock_guard lock(mu);
  // Shutting down acts on the socket itself, so a worker blocked reading its own descriptor wakes.
  // The copies stay open for end_connection() to close.
  for (const auto& [worker, fd] : open_connections) ::shutdown(fd, SHUT_RDWR);
}

void DevSecurityService::State::handle(const httplib::Request& req, httplib::Response& res) {
  note_connection(req);
  // Controls are neither recorded nor open to scripting, so a test's own calls do not show among
  // the launcher's requests.
  if (req.path.rfind("/_dev/", 0) == 0) {
    for (const auto& r : controls) {
      if (matches(r, req)) return r.handler(req, res);
    }
    res.status = 404;
    return;
  }
  // Recorded before the script is looked up, so requests answered by a script are listed too.
  record(req);
  if (auto s = take_script(req.method, req.path)) return play(*s, req, res);
  for (const auto& r : routes) {
    if (matches(r, req)) return r.handler(req, res);
  }
  reply_json(res, 404, envelope("DEV_NOT_FOUND", "The development service has no such endpoint."));
}

DevSecurityService::DevSecurityService() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  install_control_routes(*s);
  install_auth_routes(*s);
  install_update_routes(*s);
  install_launch_routes(*s);
  install_content_routes(*s);
  install_selfupdate_routes(*s);
  install_blob_routes(*s);
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  const std::string any = R"(/.*)";
  s->server.Get(any, handler);
  s->server.Post(any, handler);
  s->server.Patch(any, handler);
  s->server.Delete(any, handler);
  s->server.Put(any, handler);
  // High enough that the request count does not end a kept-alive connection, which would add to
  // connection_count().
  s->server.set_keep_alive_max_count(1000000);
  s->server.set_keep_alive_timeout(60);
  s->server.set_tcp_nodelay(true);
  s->server.set_payload_max_length(std::size_t{64} << 20);
  // The library calls this for each run of the server and owns the pool it gets, so a restarted
  // service has fresh workers.
  s->server.new_task_queue = [s] { return new ConnectionPool(*s); };
}

DevSecurityService::~DevSecurityService() { stop(); }

int DevSecurityService::start(int port) {
  State* s = state_.get();
  {
    // A service stopped before starts again (on its old port, for a test of
    // the launcher losing and finding it again) and serves its scripted
    // stalls anew.
    std::lock_guard lock(s->mu);
    s->stopping = false;
  }
  if (port == 0) {
    s->port = s->server.bind_to_any_port("127.0.0.1");
  } else {
    s->port = s->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Binding happens before the thread is started, so a port that is taken is reported as -1 with
  // no thread left to join.
  if (s->port < 0) return -1;
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s->port;
}

void DevSecurityService::stop() {
  State* s = state_.get();
  {
    // Set under the lock so that a pause between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(s->mu);
    s->stopping = true;
  }
  s->stopping_cv.notify_all();
  s->server.stop();
  // Idle kept-alive connections would otherwise hold their workers for up to 60 s, and the join
  // below waits for them. The joinable check lets stop() be called again, as the destructor does.
  s->shut_connections();
  if (s->thread.joinable()) s->thread.join();
}

int DevSecurityService::port() const { return state_->port; }

std::string DevSecurityService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void DevSecurityService::script(const std::string& method, const std::string& path,
                                std::vector<ScriptedReply> replies) {
  std::lock_guard lock(state_->mu);
  auto& q = state_->scripts[{method, path}];
  for (auto& r : replies) q.push_back(std::move(r));
}

void DevSecurityService::script_always(const std::string& method, const std::string& path,
                                       ScriptedReply reply) {
  std::lock_guard lock(state_->mu);
  state_->sticky[{method, path}] = std::move(reply);
}

void DevSecurityService::clear_scripts() {
  std::lock_guard lock(state_->mu);
  state_->scripts.clear();
  state_->sticky.clear();
}

void DevSecurityService::set_clock_skew(std::chrono::milliseconds skew) {
  std::lock_guard lock(state_->mu);
  state_->clock_skew = skew;
}

std::vector<RecordedRequest> DevSecurityService::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::vector<RecordedRequest> DevSecurityService::requests_to(const std::string& method,
                                                             const std::string& path) const {
  std::vector<RecordedRequest> out;
  // requests() takes the lock itself and returns a copy, so the filtering runs without it. The
  // path is compared without its query, which only the target holds.
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t DevSecurityService::connection_count() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

// Scripts stay in place. Numbering starts at 1 again, so a connection still open is counted anew
// at its next request.
void DevSecurityService::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->recorded.clear();
  state_->connections.clear();
}

}  // namespace pelmo::dev
