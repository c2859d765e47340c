/*
 * Judges a received reply in stages, first the transport's own flags, then the status, then the
 * body text, and stops at the first stage that fails. check_reply runs these stages; the body it
 * passes on is a view into the reply, so the reply must outlive it. decode_api_response then
 * parses that view and comes back to reply_not_decodable when the parse fails. The code chosen at
 * each exit matters beyond its message, because is_retryable_api_error decides by it.
 */
#include "api/reply_decoding.h"

#include "models/backend_error.h"

namespace pelmo::api {

// Each step only narrows the view, so nothing is copied and the result is valid only as long as
// the bytes passed in. White space goes first so that a byte-order mark behind it is still found:
// a newline, the mark, {} and another newline end as {}.
std::string_view trim_response_body(std::string_view body) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!body.empty() && space(body.front())) body.remove_prefix(1);
  while (!body.empty() && space(body.back())) body.remove_suffix(1);
  // Runs once and last: white space behind the mark stays, and a body holding only the mark
  // becomes empty, which check_reply treats like no body at all.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return body;
}

// The phrases of the IANA HTTP status code registry.
std::string_view reason_phrase(std::uint16_t status) {
  // The phrases are string literals, so the returned view stays valid for the whole run.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Codes such as 306, 418 or 520 end here, so check_reply still has text to put after the
      // number.
      return "<unknown status code>";
  }
}

Expected<std::string_view, AppError> check_reply(const HttpResponse& reply, std::string_view method,
                                                 std::string_view path) {
  // Comes before the status test, so an oversized 500 reply is a decoding failure too, with a code
  // that is_retryable_api_error does not accept. The text gives the limit in plain bytes: 16 << 20
  // appears as 16777216.
  if (reply.body_over_limit) {
    // Too large to be the record; asking again would bring the same reply.
    return unexpected(reply_not_decodable(
        reply, method, path, trim_response_body(reply.body),
        "the reply body is larger than " + std::to_string(*reply.body_over_limit) + " bytes"));
  }
  // The body may be cut short here, so it is not searched for an error envelope, even under a
  // failed status.
  if (reply.read_error) {
    log_response_read_failed(method, path, reply.status, reply.content_type, *reply.read_error);
    return unexpected(app_error(
        kResponseReadFailed,
        "The launcher received an unreadable reply from its security service. Please try again."));
  }
  std::string_view body = trim_response_body(reply.body);
  auto empty = [] {
    return app_error(kEmptyResponse,
                     "The launcher service did not send a complete reply. Please try again.");
  };
  // Redirects fail as well: 304 takes this branch just as 404 does.
  if (reply.status < 200 || reply.status > 299) {
    // When the envelope parses, the service's own code and message reach the caller unchanged, in
    // place of the launcher's wording.
    if (auto envelope = json::from_text<BackendErrorEnvelope>(body)) {
      return unexpected(app_error(envelope->error.code, envelope->error.message));
    }
    // Keeps a bare failure apart from one with unknown content: 503 without a body gives
    // kEmptyResponse, which counts as retryable, while 503 with an HTML page gives kHttpError,
    // which does not.
    if (body.empty()) return unexpected(empty());
    log_unexpected_reply_body("http-error-unparsed", method, path, reply.status, reply.content_type,
                              body, std::nullopt);
    return unexpected(app_error(
        kHttpError, "The launcher service could not complete the request. Please try again. (" +
                        std::to_string(reply.status) + " " +
                        std::string(reason_phrase(reply.status)) + ")"));
  }
  // A success status alone is not enough: 204 without a body ends here too.
  if (body.empty()) return unexpected(empty());
  return body;
}

// Also serves check_reply for an oversized body, so the status may be a failed one and the body
// only the part read before the limit. parse_error goes to the log alone.
AppError reply_not_decodable(const HttpResponse& reply, std::string_view method,
                             std::string_view path, std::string_view body,
                             const std::string& parse_error) {
  log_unexpected_reply_body("decode-failed", method, path, reply.status, reply.content_type, body,
                            parse_error);
  return app_error(kResponseDecodeFailed,
                   "The launcher received an unexpected reply from its security service. Please "
                   "restart the launcher and try again.");
}

}  // namespace pelmo::api
