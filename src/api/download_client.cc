/*
 * Maps the download settings onto a transport of the client's own and sends each GET through it,
 * with the body going to the caller's sink.
 */
#include "api/download_client.h"

namespace pelmo::api {

namespace {
// libcurl's largest receive buffer.
constexpr long kReceiveBufferBytes = 512 * 1024;
}  // namespace

Expected<std::shared_ptr<DownloadClient>, std::string> DownloadClient::create(
    DownloadClientSettings settings) {
  HttpSettings http;
  http.connect_timeout = settings.connect_timeout;
  http.keepalive_idle = settings.keepalive_idle;
  http.total_timeout = settings.request_timeout;
  http.receive_buffer_bytes = kReceiveBufferBytes;
  auto transport = HttpTransport::create(http);
  PELMO_TRY(transport);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<DownloadClient>(new DownloadClient(std::move(*transport)));
}

asio::awaitable<HttpOutcome> DownloadClient::get(std::string url,
                                                 std::optional<std::uint64_t> range_from,
                                                 std::shared_ptr<BodySink> sink) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  // Tests for presence, not for a non-zero value: 0 still sends "bytes=0-", and 1024 sends
  // "bytes=1024-", from that byte to the end.
  if (range_from)
    request.headers.emplace_back("Range", "bytes=" + std::to_string(*range_from) + "-");
  co_return co_await async_send(*transport_, std::move(request), std::move(sink),
                                asio::use_awaitable);
}

}  // namespace pelmo::api
