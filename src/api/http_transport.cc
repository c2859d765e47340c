#include "api/http_transport.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "api/header_lines.h"
#include "common/base/text.h"

namespace pelmo::api {
namespace {

bool printable_header_value(std::string_view v) {
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7e))) return false;
  }
  return true;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Schemes are told apart regardless of letter case, as libcurl does.
bool names_http_scheme(std::string_view url) {
  auto begins = [&](std::string_view scheme) {
    return url.size() >= scheme.size() &&
           ascii_equal_ignoring_case(url.substr(0, scheme.size()), scheme);
  };
  return begins("http://") || begins("https://");
}

// The pool's name for the host a URL names ("host:port" in lower case, the
// scheme's port when none is given), as libcurl counts connections to one
// host; empty when the URL cannot be read (libcurl then fails it at once).
std::string pool_host_key(const std::string& url) {
  std::string key;
  CURLU* parsed = curl_url();
  if (!parsed) return key;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    key = ascii_lower(host) + ":" + port;
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return key;
}

}  // namespace

struct Transfer {
  HttpRequest request;
  HttpTransport::Completion done;
  std::shared_ptr<BodySink> sink;
  std::string host;
  // The request's total time-out runs from its submission, through its wait
  // for a free connection.
  std::chrono::steady_clock::time_point deadline;
  // Whether the connect time-out ran out before the total one could, once
  // the transfer was handed to libcurl: only then is a time-out before the
  // request went out a failure to connect.
  bool connect_limit_first = false;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HttpOutcome outcome;
  bool head_complete = false;
  bool sink_stopped = false;
  // Set once the request has gone out on a connection (new or reused).
  bool sent = false;
  bool resend_refused = false;
  std::size_t max_body = 0;
  std::optional<std::string> pending_content_type;
  bool saw_content_type = false;
  std::optional<std::string> pending_etag;

  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new status line: earlier heads were interim
      t->saw_content_type = false;
      t->pending_content_type.reset();
      t->pending_etag.reset();
      return size * n;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) {
        // A blank line also ends the trailers of a chunked body: the head
        // has been handed on already.
        const bool first = !t->head_complete;
        t->head_complete = true;
        t->outcome.response.status = static_cast<std::uint16_t>(status);
        t->outcome.response.head_received = UtcDateTime::now();
        t->outcome.response.content_type = t->pending_content_type;
        t->outcome.response.etag = t->pending_etag;
        if (first && t->sink && !t->sink->on_head(static_cast<std::uint16_t>(status))) {
          t->sink_stopped = true;
          return 0;  // aborts the transfer
        }
      }
      return size * n;
    }
    if (header_line_starts_with(line, "content-type:")) {
      std::string_view value = trim_header_value(line.substr(13));
      t->saw_content_type = true;
      if (printable_header_value(value)) {
        t->pending_content_type = std::string(value);
      } else {
        t->pending_content_type.reset();
      }
    } else if (header_line_starts_with(line, "etag:")) {
      std::string_view value = trim_header_value(line.substr(5));
      if (!value.empty() && printable_header_value(value)) {
        t->pending_etag = std::string(value);
      } else {
        t->pending_etag.reset();
      }
    }
    return size * n;
  }

  // libcurl sends a request again, on a fresh connection, when a reused one
  // closes before any reply byte: the service may already have acted on it.
  // No request goes out twice; a read that may be retried is retried by its
  // caller's own rule.
  static int on_before_request(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    if (t->sent) {
      t->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    t->sent = true;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t len = size * n;
    if (t->sink) {
      if (t->sink->on_chunk(data, len)) return len;
      t->sink_stopped = true;
      return 0;
    }
    std::string& body = t->outcome.response.body;
    if (body.size() + len > t->max_body) {
      t->outcome.response.body_over_limit = t->max_body;
      return 0;  // aborts the transfer
    }
    if (body.empty()) {
      // A large body announced by its length is held once, without the
      // copies of growing into it.
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) {
        body.reserve(std::min(static_cast<std::size_t>(announced), t->max_body));
      }
    }
    body.append(data, len);
    return len;
  }
};

struct HttpTransport::Impl {
  HttpSettings settings;
  CURLM* multi = nullptr;
  std::mutex mu;
  std::deque<std::unique_ptr<Transfer>> queued;
  // Requests beyond the connection limits wait here, in their order, and
  // reach libcurl only once a connection can be theirs. One that libcurl
  // held back itself would end, when its time ran out there, like a
  // connection that could not be made: a failure to connect to a service
  // that is only busy (and newer libcurl runs the connect time-out through
  // that wait too). Transfer thread only.
  std::deque<std::unique_ptr<Transfer>> waiting;
  std::unordered_map<std::string, long> per_host;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  void configure(Transfer& t) {
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    // The total time-out is set when the transfer starts (start()).
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(settings.idle_connection_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.keepalive_idle.count()));
    if (settings.receive_buffer_bytes)
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, *settings.receive_buffer_bytes);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    // libcurl reads http_proxy but, by design, not HTTP_PROXY; the launcher
    // honours both spellings. (HTTPS_PROXY, ALL_PROXY and NO_PROXY are read
    // by libcurl in either case.)
    if (r.url.rfind("http://", 0) == 0 && !env("http_proxy")) {
      if (const char* p = env("HTTP_PROXY")) curl_easy_setopt(e, CURLOPT_PROXY, p);
    }

    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    }
    for (const auto& [k, v] : r.headers) {
      std::string line = k + ": " + v;
      if (v.empty()) line = k + ";";  // libcurl's form for a header with an empty value
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  }

  void finish(Transfer& t, CURLcode rc) {
    HttpOutcome& out = t.outcome;
    if (rc == CURLE_OK && t.head_complete) {
      return;
    }
    std::string text = t.error[0] ? t.error : curl_easy_strerror(rc);
    if (t.head_complete) {
      if (out.response.body_over_limit) return;
      out.response.read_error = t.sink_stopped ? "the reply's receiver stopped the transfer" : text;
      return;
    }
    if (t.resend_refused) {
      out.failure = SendFailure::kOther;
      out.failure_text = "the connection closed before the reply";
      return;
    }
    out.failure_text = text;
    // The request went out once a connection, new or reused (and its TLS
    // handshake), was ready; a reused one has no connect time of its own.
    const bool connected = t.sent;
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        out.failure = SendFailure::kConnect;
        break;
      case CURLE_OPERATION_TIMEDOUT:
        // A connection set-up that ran past its own time-out counts as a
        // failure to connect; otherwise the total time-out ran out, during
        // the set-up or before the reply head.
        out.failure =
            !connected && t.connect_limit_first ? SendFailure::kConnect : SendFailure::kTimeout;
        break;
      default:
        out.failure = SendFailure::kOther;
    }
  }

  static void fail(Transfer& t, SendFailure failure, std::string text) {
    t.outcome.failure = failure;
    t.outcome.failure_text = std::move(text);
    t.done(std::move(t.outcome));
  }

  // Hands the transfer to libcurl with what is left of its total time-out.
  void start(std::unique_ptr<Transfer> t, std::chrono::steady_clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t->deadline - now);
    t->connect_limit_first = settings.connect_timeout <= left;
    curl_easy_setopt(t->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    ++per_host[t->host];
    CURL* e = t->easy;
    curl_multi_add_handle(multi, e);
    running.emplace(e, std::move(t));
  }

  long connections_to(const std::string& host) const {
    auto it = per_host.find(host);
    return it == per_host.end() ? 0 : it->second;
  }

  void release(const Transfer& t) {
    auto it = per_host.find(t.host);
    if (it != per_host.end() && --it->second == 0) per_host.erase(it);
  }

  // Starts the waiting requests that a connection is free for, in their
  // order, and ends those whose total time-out ran out while they waited.
  // Returns the next deadline among those still waiting.
  std::optional<std::chrono::steady_clock::time_point> start_waiting() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    std::deque<std::unique_ptr<Transfer>> still;
    for (auto& t : waiting) {
      if (t->deadline <= now) {
        fail(*t, SendFailure::kTimeout,
             "the request's time-out ran out while it waited for a free connection");
      } else if (static_cast<long>(running.size()) < settings.max_connections &&
                 connections_to(t->host) < settings.max_host_connections) {
        start(std::move(t), now);
      } else {
        next = next ? std::min(*next, t->deadline) : t->deadline;
        still.push_back(std::move(t));
      }
    }
    waiting.swap(still);
    return next;
  }

  void run() {
    pthread_setname_np(pthread_self(), "pelmo-http");
    while (true) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mu);
        fresh.swap(queued);
      }
      for (auto& t : fresh) waiting.push_back(std::move(t));
      if (stopping && running.empty() && waiting.empty()) break;
      if (stopping) {
        // Shutting down: abandon what is still in flight or waiting.
        for (auto& [e, t] : running) {
          curl_multi_remove_handle(multi, e);
          fail(*t, SendFailure::kOther, "the launcher is shutting down");
        }
        running.clear();
        per_host.clear();
        for (auto& t : waiting) fail(*t, SendFailure::kOther, "the launcher is shutting down");
        waiting.clear();
        continue;
      }
      std::optional<std::chrono::steady_clock::time_point> next_deadline = start_waiting();
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      bool ended = false;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* e = msg->easy_handle;
        CURLcode rc = msg->data.result;
        auto it = running.find(e);
        curl_multi_remove_handle(multi, e);
        if (it == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        running.erase(it);
        release(*t);
        ended = true;
        finish(*t, rc);
        t->done(std::move(t->outcome));
      }
      // A connection came free: the next waiting request goes at once.
      if (ended) continue;
      int wait_ms = 1000;
      if (next_deadline) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(
            *next_deadline - std::chrono::steady_clock::now());
        wait_ms =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(until.count(), 0, wait_ms));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

Expected<std::shared_ptr<HttpTransport>, std::string> HttpTransport::create(HttpSettings settings) {
  if (!curl_global_ready()) return unexpected(std::string("libcurl could not be initialised"));
  auto impl = std::make_shared<Impl>();
  impl->settings = settings;
  impl->multi = curl_multi_init();
  if (!impl->multi) return unexpected(std::string("libcurl could not create a transfer handle"));
  // Idle pooled connections: libcurl keeps up to this many.
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 32L);
  curl_multi_setopt(impl->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, settings.max_connections);
  curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, settings.max_host_connections);
  impl->thread = std::thread([impl] { impl->run(); });
  return std::shared_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

HttpTransport::HttpTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpTransport::~HttpTransport() {
  impl_->stopping = true;
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // the thread ends on its own and frees what it shares
  } else if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

const HttpSettings& HttpTransport::settings() const { return impl_->settings; }

void HttpTransport::submit(HttpRequest request, Completion done, std::shared_ptr<BodySink> sink) {
  if (impl_->settings.named_scheme_only && !names_http_scheme(request.url)) {
    HttpOutcome out;
    out.failure = SendFailure::kOther;
    out.failure_text = "the address names neither http:// nor https://";
    done(std::move(out));
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  t->sink = std::move(sink);
  t->max_body = t->request.max_body_bytes.value_or(impl_->settings.max_body_bytes);
  t->host = pool_host_key(t->request.url);
  t->deadline =
      std::chrono::steady_clock::now() + t->request.timeout.value_or(impl_->settings.total_timeout);
  t->easy = curl_easy_init();
  if (!t->easy) {
    HttpOutcome out;
    out.failure = SendFailure::kOther;
    out.failure_text = "libcurl could not create a request";
    t->done(std::move(out));
    return;
  }
  impl_->configure(*t);
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) {
      HttpOutcome out;
      out.failure = SendFailure::kOther;
      out.failure_text = "the launcher is shutting down";
      t->done(std::move(out));
      return;
    }
    impl_->queued.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace pelmo::api
