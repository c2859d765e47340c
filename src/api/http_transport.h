// The launcher's HTTP client: one transfer thread drives every request of the
// process over one connection pool (libcurl's multi interface), so copies of
// the security service client share connections and no worker thread waits on
// the network. Completions run on the transfer thread; async_send() hands
// them back to the caller's executor.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/date_time.h"
#include "common/base/expected.h"

namespace pelmo::api {

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{5000};
  // From the start of a request until its body has been read, unless the
  // request sets its own.
  std::chrono::milliseconds total_timeout{15000};
  std::chrono::seconds idle_connection_timeout{45};
  std::chrono::seconds keepalive_idle{30};
  // A reply body past this size is not read (see HttpResponse::body_over_limit),
  // unless the request sets its own limit. The records the service sends are
  // a few KiB to a few MiB; each concurrent request may hold this much.
  std::size_t max_body_bytes = std::size_t{16} << 20;
  // Connections open at once, in all and to one host; requests beyond them
  // wait for a free one instead of failing when descriptors run out. The
  // wait counts against a request's total time-out (one that runs out there
  // is a time-out), never against its connect time-out.
  long max_connections = 64;
  long max_host_connections = 16;
  // libcurl's receive buffer for each transfer; none: its default. Larger
  // reads mean fewer, bigger chunks for a streamed body.
  std::optional<long> receive_buffer_bytes;
  // Only a URL that begins with http:// or https:// itself is sent; any other
  // fails at once, as a send failure, instead of going out over whatever
  // scheme libcurl would guess for it (plain HTTP).
  bool named_scheme_only = false;
};

// Takes a streamed reply on the transfer thread, in place of the buffered
// body (and free of its size cap). Either call returning false stops the
// transfer at once; the outcome then has a read_error.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final reply head (a status of 200 or more), once, before any chunk.
  virtual bool on_head(std::uint16_t status) = 0;
  // The body's bytes in order, as they arrive.
  virtual bool on_chunk(const char* data, std::size_t size) = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // GET, POST, PATCH or DELETE
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // POST and PATCH
  std::optional<std::chrono::milliseconds> timeout;
  // In place of HttpSettings::max_body_bytes, for a reply known to be large.
  std::optional<std::size_t> max_body_bytes = std::nullopt;
};

// How a request failed before its reply head arrived.
enum class SendFailure { kConnect, kTimeout, kOther };

struct HttpResponse {
  std::uint16_t status = 0;
  // The Content-Type value, kept only when all its bytes are printable ASCII
  // or tabs.
  std::optional<std::string> content_type;
  // The entity tag (ETag) as sent, under the same rule.
  std::optional<std::string> etag;
  std::string body;
  // Set when the head arrived but the body could not be read whole.
  std::optional<std::string> read_error;
  // The body's limit, when the body ran past it: the transfer stopped there
  // and `body` holds what came before. Not a failure to read: such a reply
  // is not the record asked for, and asking again would bring the same.
  std::optional<std::size_t> body_over_limit;
  // Wall-clock time at which the head arrived.
  UtcDateTime head_received;
};

struct HttpOutcome {
  std::optional<SendFailure> failure;  // set: no reply head
  std::string failure_text;
  HttpResponse response;
};

class HttpTransport {
 public:
  using Completion = std::function<void(HttpOutcome)>;

  // Fails only when libcurl cannot be set up; the text describes why.
  static Expected<std::shared_ptr<HttpTransport>, std::string> create(HttpSettings settings = {});
  ~HttpTransport();

  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  const HttpSettings& settings() const;

  // Starts the request; `done` is called once, on the transfer thread. With
  // a sink, the reply is streamed to it and the response's body stays empty.
  void submit(HttpRequest request, Completion done, std::shared_ptr<BodySink> sink = nullptr);

  struct Impl;

 private:
  explicit HttpTransport(std::shared_ptr<Impl> impl);
  // Shared with the transfer thread, which may outlive this object when the
  // last reference is dropped from a completion.
  std::shared_ptr<Impl> impl_;
};

// Sends a request and completes on the caller's executor, e.g.
//   HttpOutcome out = co_await async_send(transport, req, asio::use_awaitable);
// The same with the reply streamed to `sink` on the transfer thread.
template <class CompletionToken>
auto async_send(HttpTransport& transport, HttpRequest request, std::shared_ptr<BodySink> sink,
                CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(HttpOutcome)>(
      [&transport](auto handler, HttpRequest req, std::shared_ptr<BodySink> body_sink) {
        // Tracked from here until the transfer thread has dropped its
        // completion, i.e. after post() has returned: otherwise the caller
        // could run the handler, leave run() and destroy its io_context
        // while the transfer thread is still inside post().
        auto resume_on = asio::prefer(asio::get_associated_executor(handler),
                                      asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        transport.submit(
            std::move(req),
            [shared, resume_on](HttpOutcome outcome) {
              asio::post(resume_on, [shared, outcome = std::move(outcome)]() mutable {
                (*shared)(std::move(outcome));
              });
            },
            std::move(body_sink));
      },
      token, std::move(request), std::move(sink));
}

template <class CompletionToken>
auto async_send(HttpTransport& transport, HttpRequest request, CompletionToken&& token) {
  return async_send(transport, std::move(request), nullptr, std::forward<CompletionToken>(token));
}

}  // namespace pelmo::api
