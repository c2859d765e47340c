/*
 * Runs one blocking GET through a libcurl easy handle and passes the reply to a sink. Header lines
 * collect in a pending head, which a new status line resets; the blank line after a final head
 * delivers it, and body chunks flow only from then on. The callbacks run inside curl_easy_perform
 * on the calling thread, so the state they share needs no lock.
 */
#include "api/file_download.h"

#include <curl/curl.h>

#include <charconv>

#include "api/header_lines.h"
#include "platform/environment.h"

namespace pelmo::api {
namespace {

// The state of one transfer, which libcurl's callbacks reach through a raw pointer; it must stay
// at one address until curl_easy_perform returns.
struct DownloadTransfer {
  explicit DownloadTransfer(DownloadSink& s) : sink(s) {}

  DownloadSink& sink;
  CURL* easy = nullptr;
  FileDownloadOutcome outcome;
  // The head being read; replaced by each new status line, so that only the
  // last head (after interim replies and redirects) reaches the sink.
  DownloadHead pending;
  bool pending_has_location = false;
  bool head_delivered = false;

  // libcurl follows a redirect that names a location (or fails when the
  // limit is reached); every other head of 200 or more is the reply.
  bool is_final(std::uint16_t status) const {
    if (status < 200) return false;
    // A 302 with a Location is passed over, while a 304 without one is the reply.
    return !(status >= 300 && status < 400 && pending_has_location);
  }

  // Gets one header line per call, not null-terminated. Returning anything but the line's length
  // makes libcurl fail the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<DownloadTransfer*>(self);
    std::size_t len = size * n;
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
      t->pending = DownloadHead{};
      t->pending_has_location = false;
      // "HTTP/1.1 404 Not Found"
      std::size_t code_at = line.find(' ');
      // The reason is what follows the second space; "HTTP/1.1 200" has none, so it stays empty.
      if (code_at != std::string_view::npos) {
        std::string_view rest = line.substr(code_at + 1);
        std::size_t reason_at = rest.find(' ');
        if (reason_at != std::string_view::npos)
          t->pending.reason = std::string(trim_header_value(rest.substr(reason_at + 1)));
      }
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->pending.status = static_cast<std::uint16_t>(status);
      // The blank line after a chunked body's trailers arrives here too; head_delivered keeps
      // on_head from being called twice.
      if (t->head_delivered || !t->is_final(t->pending.status)) return len;
      t->head_delivered = true;
      t->outcome.head = t->pending;
      if (!t->sink.on_head(t->pending)) {
        t->outcome.stopped_by_sink = true;
        return 0;
      }
      return len;
    }
    if (header_line_starts_with(line, "location:")) t->pending_has_location = true;
    if (header_line_starts_with(line, "content-length:")) {
      std::string_view value = trim_header_value(line.substr(15));
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The number must fill the whole value: "1024" is taken, but "10, 10" stops at the comma and
      // an overflowing number sets ec, and both leave the length unknown.
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
        t->pending.content_length = length;
      } else {
        t->pending.content_length.reset();
      }
    }
    return len;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<DownloadTransfer*>(self);
    std::size_t len = size * n;
    // A body that belongs to no reply head of ours (a redirect's) is skipped.
    if (!t->head_delivered) return len;
    if (!t->sink.on_chunk(std::string_view(data, len))) {
      t->outcome.stopped_by_sink = true;
      return 0;
    }
    return len;
  }
};

}  // namespace

FileDownloadSettings default_file_download_settings() {
  FileDownloadSettings settings;
  if (auto seam = platform::environment_text(kLowSpeedTimeSeam)) {
    long seconds = 0;
    auto [end, ec] = std::from_chars(seam->data(), seam->data() + seam->size(), seconds);
    // Zero is refused because libcurl takes a low-speed time of 0 as no limit at all; text after
    // the digits also leaves the default in place.
    if (ec == std::errc() && end == seam->data() + seam->size() && seconds > 0) {
      settings.low_speed_time = std::chrono::seconds(seconds);
    }
  }
  return settings;
}

std::string DownloadHead::status_text() const {
  std::string text = std::to_string(status);
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

FileDownloadOutcome run_file_download(const FileDownloadRequest& request,
                                      const FileDownloadSettings& settings, DownloadSink& sink) {
  DownloadTransfer t(sink);
  if (!curl_global_ready() || !(t.easy = curl_easy_init())) {
    t.outcome.error = "libcurl could not create a request";
    return t.outcome;
  }
  // Zeroed so that an empty text can be told from a written one; libcurl keeps the pointer, so the
  // buffer must outlive the transfer.
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers)
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_bytes));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &DownloadTransfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &DownloadTransfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(e);
  // An HTTP error status is not a failure here: a 404 read to its end leaves error empty and shows
  // only in head. A stop by the sink does come back as an error code, so error is then set along
  // with stopped_by_sink.
  if (rc != CURLE_OK)
    t.outcome.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
  // libcurl does not copy the list, so it can be freed only after the transfer.
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  return t.outcome;
}

}  // namespace pelmo::api
