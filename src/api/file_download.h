// Downloads of files to disk: one GET whose reply body is handed to a sink
// chunk by chunk as it arrives, never held whole in memory. Each download
// runs its transfer on a thread of its own (libcurl's blocking interface),
// so it holds neither a worker of the runtime nor a blocking-pool thread for
// the length of a large file; the caller awaits its end.
//
// Apart from the security service's client on purpose: these links point at
// content servers, and a download has no overall time-out (a large file on a
// slow line may take long), only a connect time-out and a low-speed limit.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "api/http_transport.h"

namespace pelmo::api {

struct FileDownloadSettings {
  std::chrono::milliseconds connect_timeout{30000};
  // The transfer ends when it moves fewer than `low_speed_bytes` per second
  // for `low_speed_time`, before or after the reply head.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  long max_redirects = 10;
};

// Set to a number of seconds, it replaces the low-speed time of
// default_file_download_settings(), so that tests see a stall end soon.
inline constexpr const char* kLowSpeedTimeSeam = "PELMO_TEST_DOWNLOAD_LOW_SPEED_SECONDS";

FileDownloadSettings default_file_download_settings();

struct FileDownloadRequest {
  std::string url;  // http or https; redirects may only lead to these too
  HttpHeaders headers;
};

// The final reply head (after any redirects).
struct DownloadHead {
  std::uint16_t status = 0;
  std::string reason;  // the status line's reason phrase, as sent
  std::optional<std::uint64_t> content_length;

  // "404 Not Found"; the code alone when the server sent no phrase.
  std::string status_text() const;
};

// Receives one download. Both calls come from the download's own thread, in
// order; returning false ends the transfer at once.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual bool on_head(const DownloadHead& head) = 0;
  virtual bool on_chunk(std::string_view chunk) = 0;
};

struct FileDownloadOutcome {
  // None: no reply came (bad link, connection, TLS, too many redirects).
  std::optional<DownloadHead> head;
  // The client's description of a failed transfer; none when the body was
  // read to its end.
  std::optional<std::string> error;
  // The sink ended the transfer.
  bool stopped_by_sink = false;
};

// Runs the download on the calling thread until it ends.
FileDownloadOutcome run_file_download(const FileDownloadRequest& request,
                                      const FileDownloadSettings& settings, DownloadSink& sink);

// Runs the download on a thread of its own and completes on the caller's
// executor. The sink must live until then:
//   FileDownloadOutcome out = co_await async_file_download(req, settings, sink,
//   asio::use_awaitable);
template <class CompletionToken>
auto async_file_download(FileDownloadRequest request, FileDownloadSettings settings,
                         DownloadSink& sink, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(FileDownloadOutcome)>(
      [&sink](auto handler, FileDownloadRequest req, FileDownloadSettings s) {
        // Tracked, so that the awaiting side's executor keeps running.
        auto resume_on = asio::prefer(asio::get_associated_executor(handler),
                                      asio::execution::outstanding_work.tracked);
        auto work = std::make_shared<decltype(handler)>(std::move(handler));
        std::thread([work, resume_on, req = std::move(req), s, &sink]() mutable {
          FileDownloadOutcome outcome = run_file_download(req, s, sink);
          asio::post(resume_on, [work, outcome = std::move(outcome)]() mutable {
            (*work)(std::move(outcome));
          });
        }).detach();
      },
      token, std::move(request), std::move(settings));
}

}  // namespace pelmo::api
