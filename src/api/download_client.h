// The HTTP client of the repair downloads: one per apply, with a connection
// pool and transfer thread of its own so that large bodies never share the
// security service's. A reply is streamed: its head and then its body's
// chunks go to a sink on the transfer thread, so a body is never held in
// memory, and nothing is sent twice by libcurl on its own.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/http_transport.h"
#include "common/base/expected.h"

namespace pelmo::api {

struct DownloadClientSettings {
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::seconds keepalive_idle{30};
  // From sending the request to the end of its body.
  std::chrono::milliseconds request_timeout{300000};
};

class DownloadClient {
 public:
  // Fails when the transport cannot be set up; the text says why.
  static Expected<std::shared_ptr<DownloadClient>, std::string> create(
      DownloadClientSettings settings = {});

  // GET `url` with "Range: bytes=<range_from>-" when given. Resumes the
  // caller on its own executor once the transfer has ended; no call of the
  // sink comes after that.
  asio::awaitable<HttpOutcome> get(std::string url, std::optional<std::uint64_t> range_from,
                                   std::shared_ptr<BodySink> sink);

 private:
  explicit DownloadClient(std::shared_ptr<HttpTransport> transport)
      : transport_(std::move(transport)) {}
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace pelmo::api
