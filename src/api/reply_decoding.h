// Turning one reply of the security service into the record the call
// expects, or into exactly one coded error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/diagnostics_log.h"
#include "api/http_transport.h"
#include "common/json/record.h"
#include "models/app_error.h"

namespace pelmo::api {

inline constexpr std::string_view kRequestUnreachable = "SECURITY_API_REQUEST_UNREACHABLE";
inline constexpr std::string_view kRequestTimeout = "SECURITY_API_REQUEST_TIMEOUT";
inline constexpr std::string_view kRequestFailed = "SECURITY_API_REQUEST_FAILED";
inline constexpr std::string_view kProbeUnreachable = "SECURITY_API_PROBE_UNREACHABLE";
inline constexpr std::string_view kProbeTimeout = "SECURITY_API_PROBE_TIMEOUT";
inline constexpr std::string_view kProbeFailed = "SECURITY_API_PROBE_FAILED";
inline constexpr std::string_view kResponseReadFailed = "SECURITY_API_RESPONSE_READ_FAILED";
inline constexpr std::string_view kEmptyResponse = "SECURITY_API_EMPTY_RESPONSE";
inline constexpr std::string_view kHttpError = "SECURITY_API_HTTP_ERROR";
inline constexpr std::string_view kResponseDecodeFailed = "SECURITY_API_RESPONSE_DECODE_FAILED";
inline constexpr std::string_view kAdminContextInvalid = "SECURITY_API_ADMIN_CONTEXT_INVALID";

// ASCII white space (not 0x0B) at both ends, then one leading UTF-8
// byte-order mark.
std::string_view trim_response_body(std::string_view body);

// "Not Found" for 404; "<unknown status code>" for a code without a phrase.
std::string_view reason_phrase(std::uint16_t status);

// Everything of the decoding that does not depend on the record: a body past
// its limit (not decodable, whatever the status), a read failure, a failed
// status (with or without the service's error envelope) and an empty body end
// here with their error; otherwise the trimmed body is handed back for the
// record's reader.
Expected<std::string_view, AppError> check_reply(const HttpResponse& reply, std::string_view method,
                                                 std::string_view path);

// The error for a 2xx body that is not the expected record, after writing
// its diagnostics line.
AppError reply_not_decodable(const HttpResponse& reply, std::string_view method,
                             std::string_view path, std::string_view body,
                             const std::string& parse_error);

template <class T>
Result<T> decode_api_response(const HttpResponse& reply, std::string_view method,
                              std::string_view path) {
  auto body = check_reply(reply, method, path);
  PELMO_TRY(body);
  auto record = json::from_text<T>(*body);
  if (!record) return unexpected(reply_not_decodable(reply, method, path, *body, record.error()));
  return std::move(*record);
}

}  // namespace pelmo::api
