// The releases' blobs: GET /blobs/<blob path>, read from files as they are
// sent (never held whole), with ranges and per-blob scripts of the ways an
// update content server misbehaves.
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "dev_service_state.h"

namespace pelmo::dev {
namespace {

// Used both to register the route and to cut the blob path out of the request path, so the two
// always agree.
constexpr std::string_view kPrefix = "/blobs/";
// The most one provider call reads and sends, which bounds the buffer of a request whatever the
// size of the blob.
constexpr std::size_t kPiece = 256 * 1024;

// A request's place in the in-flight counter, given up once.
struct Flight {
  // Creating a Flight does not count it; serve() raises the counter itself under its own lock.
  explicit Flight(DevSecurityService::State& state) : s(state) {}
  DevSecurityService::State& s;
  std::atomic<bool> ended{false};
  void end() {
    // The guard, the body provider and its release callback may each call this. Only the first
    // sees false from the exchange, so the counter drops once. The caller must not hold mu, which
    // is taken next.
    if (ended.exchange(true)) return;
    std::lock_guard lock(s.mu);
    --s.blob_counters.in_flight;
  }
};

// Shared by the copies of the body provider, so the descriptor stays open until the last of them
// is gone. -1 means nothing was opened.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// "bytes=<first>-" or "bytes=<first>-<last>"; none for anything else.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(
    const std::string& value) {
  std::string_view v(value);
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  // A dash in first place is the suffix form, such as "bytes=-500"; it counts as no range and the
  // whole blob is sent.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto digits = [](std::string_view d) -> std::optional<std::uint64_t> {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so neither the sum
    // here nor the "+ 1" on the last position in serve() can overflow. A list such as "0-9,20-29"
    // fails on its comma.
    if (d.empty() || d.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  auto first = digits(v.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view rest = v.substr(dash + 1);
  if (rest.empty()) return std::make_pair(*first, std::optional<std::uint64_t>());
  auto last = digits(rest);
  if (!last || *last < *first) return std::nullopt;
  return std::make_pair(*first, last);
}

// Applied to paths taken from a request before they are joined to the blob folder. Every piece
// between slashes must be a real name, so "a//b", "/a" and "a/../b" are refused.
bool safe_blob_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash yields one last empty piece: for "a/" start
  // becomes 2, equal to the size, and the path is refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = end + 1;
  }
  // A NUL would end the path early once it is passed to open() as a C string.
  return path.find('\0') == std::string_view::npos && path.find('\\') == std::string_view::npos;
}

// Waits until the peer has acknowledged every byte sent on the connection
// (at most a few seconds), so that a reset after it loses none of them.
void wait_until_acknowledged(DevSecurityService::State& s, int remote_port, int local_port) {
  int fd = connection_socket(remote_port, local_port);
  if (fd < 0) return;
  for (int i = 0; i < 3000; ++i) {
    int queued = 0;
    // SIOCOUTQ gives the bytes in the send queue that the peer has not acknowledged. A failing
    // call ends the wait as well.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
    s.pause(std::chrono::milliseconds(1));
  }
}

// Everything needed from the shared state is copied under one short lock. Pauses, the observer and
// file access come after it, so a slow request does not hold up the others.
void serve(DevSecurityService::State& s, const httplib::Request& req, httplib::Response& res) {
  const std::string blob = req.path.substr(kPrefix.size());
  const std::string range_header = req.get_header_value("Range");
  std::string file;
  BlobScript script;
  BlobRequestObserver observer;
  auto flight = std::make_shared<Flight>(s);
  {
    std::lock_guard lock(s.mu);
    auto& counters = s.blob_counters;
    // The increment happens inside the max, so the peak includes this request: with 2 in flight
    // and a peak of 2, both become 3.
    counters.peak_in_flight = std::max(counters.peak_in_flight, ++counters.in_flight);
    counters.requests.push_back({blob, range_header});
    // A file registered for this very blob wins over the folder. If neither applies, the name
    // stays empty and the request ends in the 404 below.
    if (auto it = s.blob_files.find(blob); it != s.blob_files.end()) {
      file = it->second;
    } else if (!s.blob_folder.empty() && safe_blob_path(blob)) {
      file = s.blob_folder + "/" + blob;
    }
    // Queued scripts are used up one per request, oldest first. The lasting script applies only
    // when the queue is missing or empty.
    if (auto it = s.blob_scripts.find(blob); it != s.blob_scripts.end() && !it->second.empty()) {
      script = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto st = s.blob_sticky.find(blob); st != s.blob_sticky.end()) {
      script = st->second;
    }
    observer = s.blob_observer;
  }
  // The reply is written after the handler returns: until a body provider
  // takes the place over, it ends here.
  struct EndUnlessHanded {
    std::shared_ptr<Flight> f;
    bool handed = false;
    ~EndUnlessHanded() {
      if (!handed) f->end();
    }
  } guard{flight};
  // Called without mu, so an observer may use the service's methods that take it.
  if (observer) observer(blob, range_header);
  if (script.delay_before_head.count() > 0) s.pause(script.delay_before_head);
  // The ranges are ours to answer; the library would otherwise cut the body.
  const_cast<httplib::Request&>(req).ranges.clear();
  // Decided before the file is opened, so a scripted status also works for a blob that does not
  // exist.
  if (script.status) {
    res.status = *script.status;
    res.set_content("scripted status", "text/plain");
    return;
  }
  auto opened = std::make_shared<OpenFile>();
  struct stat st {};
  if (!file.empty()) opened->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // open() succeeds on a directory when reading only, hence the check for a regular file.
  if (opened->fd < 0 || ::fstat(opened->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reply_json(res, 404,
               envelope("DEV_BLOB_NOT_FOUND", "The development service has no such blob."));
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The part to send is [first, end), with the end excluded.
  std::uint64_t first = 0, end = size;
  res.status = 200;
  auto range = parse_range(range_header);
  if (range && !script.ignore_range) {
    if (range->first >= size) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_content("", "application/octet-stream");
      return;
    }
    first = range->first;
    // The header's last position is inclusive and may lie past the end. For a size of 1000,
    // "bytes=900-1999" gives first 900 and end 1000, sent as "bytes 900-999/1000".
    end = range->second ? std::min(size, *range->second + 1) : size;
    res.status = 206;
  } else if (!range && script.partial_without_range && size > 0) {
    // The whole blob labelled as partial. An empty one is excluded above because end - 1 would
    // wrap around in the header.
    res.status = 206;
  }
  if (res.status == 206) {
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                        std::to_string(end - 1) + "/" + std::to_string(size));
  }
  const std::uint64_t blob_bytes = end - first;
  // The extra bytes lengthen the body but not the Content-Range, so the two disagree on purpose of
  // the script.
  const std::uint64_t total = blob_bytes + script.extra_bytes;
  if (total == 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  // From here the provider or its release callback ends the flight, after serve() has returned.
  guard.handed = true;
  const int remote_port = req.remote_port, local_port = req.local_port;
  auto buffer = std::make_shared<std::vector<char>>();
  // Called repeatedly with the count of body bytes already sent. The captured shared pointers keep
  // the file, buffer and flight alive between calls.
  res.set_content_provider(
      static_cast<std::size_t>(total), "application/octet-stream",
      [&s, opened, flight, buffer, script, first, blob_bytes, total, remote_port, local_port](
          std::size_t at, std::size_t, httplib::DataSink& sink) {
        const auto offset = static_cast<std::uint64_t>(at);
        // With a reset after 300000 bytes of a longer body, the calls send 262144 and then 37856
        // bytes; the third finds the offset at the limit and resets.
        if (script.reset_after_bytes && offset >= *script.reset_after_bytes) {
          wait_until_acknowledged(s, remote_port, local_port);
          flight->end();
          reset_connection_between(remote_port, local_port);
          return false;
        }
        std::uint64_t n = std::min<std::uint64_t>(total - offset, kPiece);
        if (script.reset_after_bytes) n = std::min(n, *script.reset_after_bytes - offset);
        if (script.trickle_bytes > 0) {
          n = std::min<std::uint64_t>(n, script.trickle_bytes);
          // The first piece goes out at once; each later one waits.
          if (offset > 0) s.pause(script.trickle_pause);
        }
        // Filled with zeros, so whatever lies past the blob's own bytes is sent as zeros. With 10
        // blob bytes and 5 extra, 10 are read over the start and 5 stay zero.
        buffer->assign(static_cast<std::size_t>(n), '\0');
        if (offset < blob_bytes) {
          std::uint64_t from_file = std::min(n, blob_bytes - offset);
          std::uint64_t got = 0;
          while (got < from_file) {
            ssize_t r =
                ::pread(opened->fd, buffer->data() + got, static_cast<std::size_t>(from_file - got),
                        static_cast<off_t>(first + offset + got));
            // A read of 0 means the file is shorter than when its size was taken. The announced
            // length can no longer be met, so the transfer is broken off.
            if (r <= 0) return false;
            got += static_cast<std::uint64_t>(r);
          }
          // Inverting the bits changes every byte read from the file while the length stays right,
          // so only a check of the content can notice.
          if (script.wrong_bytes) {
            for (std::uint64_t i = 0; i < from_file; ++i)
              (*buffer)[i] = static_cast<char>(~(*buffer)[i]);
          }
        }
        // The count drops before the last bytes leave, so that a peer that
        // has them all never sees this request still counted.
        if (offset + n == total) flight->end();
        if (!sink.write(buffer->data(), static_cast<std::size_t>(n))) return false;
        // Taken only after the write, so a slow peer does not block the state, and only pieces the
        // sink accepted are counted.
        std::lock_guard lock(s.mu);
        s.blob_counters.bytes_sent += n;
        return true;
      },
      [flight](bool) { flight->end(); });
}

}  // namespace

void install_blob_routes(DevSecurityService::State& s) {
  s.on_prefix("GET", std::string(kPrefix),
              [&s](const httplib::Request& req, httplib::Response& res) { serve(s, req, res); });
}

// The file is not checked here; it is opened anew for each request. A second call for the same
// blob replaces the first.
void DevSecurityService::serve_blob(const std::string& blob_path, const std::string& file) {
  std::lock_guard lock(state_->mu);
  state_->blob_files[blob_path] = file;
}

void DevSecurityService::set_blob_folder(const std::string& folder) {
  std::lock_guard lock(state_->mu);
  state_->blob_folder = folder;
}

// Added behind any scripts still waiting for this blob.
void DevSecurityService::script_blob(const std::string& blob_path, std::vector<BlobScript> next) {
  std::lock_guard lock(state_->mu);
  auto& queue = state_->blob_scripts[blob_path];
  for (auto& script : next) queue.push_back(std::move(script));
}

void DevSecurityService::script_blob_always(const std::string& blob_path, BlobScript script) {
  std::lock_guard lock(state_->mu);
  state_->blob_sticky[blob_path] = std::move(script);
}

// Registered files and the folder stay; only the scripted behaviour goes.
void DevSecurityService::clear_blob_scripts() {
  std::lock_guard lock(state_->mu);
  state_->blob_scripts.clear();
  state_->blob_sticky.clear();
}

BlobCounters DevSecurityService::blob_counters() const {
  std::lock_guard lock(state_->mu);
  return state_->blob_counters;
}

// Requests still running will each lower the counter later. Starting it from zero would make the
// unsigned value wrap, so their number is kept and also becomes the new peak.
void DevSecurityService::clear_blob_counters() {
  std::lock_guard lock(state_->mu);
  std::size_t in_flight = state_->blob_counters.in_flight;
  state_->blob_counters = BlobCounters{};
  state_->blob_counters.in_flight = in_flight;
  state_->blob_counters.peak_in_flight = in_flight;
}

void DevSecurityService::set_blob_request_observer(BlobRequestObserver observer) {
  std::lock_guard lock(state_->mu);
  state_->blob_observer = std::move(observer);
}

}  // namespace pelmo::dev
