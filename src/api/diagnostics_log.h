// The security service diagnostics log: one line per reply the launcher could
// not use and per retried read, appended to
// <data folder>/logs/security-api-diagnostics.log and echoed on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace pelmo::api {

// Where the log lives; empty when no folder can be named.
std::string diagnostics_log_path();

void log_get_retry(std::string_view path, std::uint32_t attempt, const AppError& error);
void log_response_read_failed(std::string_view method, std::string_view path, std::uint16_t status,
                              const std::optional<std::string>& content_type,
                              std::string_view read_error);
// `event` is "http-error-unparsed" or "decode-failed".
void log_unexpected_reply_body(std::string_view event, std::string_view method,
                               std::string_view path, std::uint16_t status,
                               const std::optional<std::string>& content_type,
                               std::string_view body,
                               const std::optional<std::string>& parse_error);

// The line texts, without the time stamp and the final line feed; exposed for
// tests.
std::string get_retry_fields(std::string_view path, std::uint32_t attempt, const AppError& error);
std::string unexpected_reply_fields(std::string_view event, std::string_view method,
                                    std::string_view path, std::uint16_t status,
                                    const std::optional<std::string>& content_type,
                                    std::string_view body,
                                    const std::optional<std::string>& parse_error);

}  // namespace pelmo::api
