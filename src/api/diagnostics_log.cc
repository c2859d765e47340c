#include "api/diagnostics_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/base/date_time.h"
#include "common/base/hashing.h"
#include "common/base/text.h"
#include "common/json/text_reader.h"
#include "platform/local_data.h"

namespace pelmo::api {
namespace {

std::string content_type_field(const std::optional<std::string>& ct) { return ct ? *ct : "-"; }

// At most 160 bytes; control and non-ASCII bytes shown as \xHH.
std::string preview(std::string_view body) {
  return "\"" + one_log_line(body.substr(0, 160), true) + "\"";
}

// Replies to sign-in and launch calls carry tokens: their bodies are never
// shown, only measured.
bool body_is_secret(std::string_view path) {
  return path.rfind("/auth/", 0) == 0 || path.rfind("/launch/", 0) == 0;
}

// The reader's texts quote values of the body, which for those replies may
// be the token itself.
std::string parse_error_field(std::string_view path,
                              const std::optional<std::string>& parse_error) {
  if (!parse_error) return "-";
  return body_is_secret(path) ? json::without_quoted_values(*parse_error) : *parse_error;
}

void write_line(const std::string& fields) {
  std::string line = "[" + format_rfc3339(UtcDateTime::now(), "+00:00") + "] " + fields;
  std::fprintf(stderr, "Security API diagnostic: %s\n", line.c_str());
  line.push_back('\n');
  std::string path = diagnostics_log_path();
  if (path.empty()) return;
  // Only into a folder of the user's own, where nobody else can have placed
  // the log or the folder above it.
  if (!platform::ensure_private_folder(*platform::launcher_data_dir())) return;
  // Best effort: without the folder the open below fails, and a lost line
  // is all that is lost.
  (void)platform::create_parent_folders(path);
  // One open, one write and one close per line, so concurrent writers never
  // interleave within a line; links are not followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace

std::string diagnostics_log_path() {
  auto dir = platform::launcher_data_dir();
  if (!dir) return {};
  return platform::join_path(*dir, "logs/security-api-diagnostics.log");
}

std::string get_retry_fields(std::string_view path, std::uint32_t attempt, const AppError& error) {
  return "event=get-retry method=GET path=" + std::string(path) +
         " attempt=" + std::to_string(attempt) + " code=" + error.code.value_or("-") +
         " message=\"" + one_log_line(error.message) + "\"";
}

std::string unexpected_reply_fields(std::string_view event, std::string_view method,
                                    std::string_view path, std::uint16_t status,
                                    const std::optional<std::string>& content_type,
                                    std::string_view body,
                                    const std::optional<std::string>& parse_error) {
  return "event=" + std::string(event) + " method=" + std::string(method) +
         " path=" + std::string(path) + " status=" + std::to_string(status) +
         " content_type=" + content_type_field(content_type) +
         " body_len=" + std::to_string(body.size()) + " body_blake3=" + blake3_hex(body) +
         " parse_error=" + parse_error_field(path, parse_error) +
         " preview=" + (body_is_secret(path) ? std::string("-") : preview(body));
}

void log_get_retry(std::string_view path, std::uint32_t attempt, const AppError& error) {
  write_line(get_retry_fields(path, attempt, error));
}

void log_response_read_failed(std::string_view method, std::string_view path, std::uint16_t status,
                              const std::optional<std::string>& content_type,
                              std::string_view read_error) {
  write_line("event=response-read-failed method=" + std::string(method) +
             " path=" + std::string(path) + " status=" + std::to_string(status) + " content_type=" +
             content_type_field(content_type) + " read_error=\"" + one_log_line(read_error) + "\"");
}

void log_unexpected_reply_body(std::string_view event, std::string_view method,
                               std::string_view path, std::uint16_t status,
                               const std::optional<std::string>& content_type,
                               std::string_view body,
                               const std::optional<std::string>& parse_error) {
  write_line(unexpected_reply_fields(event, method, path, status, content_type, body, parse_error));
}

}  // namespace pelmo::api
