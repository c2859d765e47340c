// Sending requests to the security service: reads with one retry, one-shot
// writes, the mapping of transport failures and the administrator headers.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/reply_decoding.h"
#include "api/security_api_client.h"
#include "common/json/record.h"
#include "models/app_error.h"

namespace pelmo::api {

inline constexpr std::chrono::milliseconds kRetryDelay{350};

AppError map_send_error(SendFailure failure);
bool is_retryable_api_error(const AppError& error);

// The headers of an administrator request, from the credentials the page
// passed: "Authorization: Bearer <token>" and "x-launcher-account-name".
Result<HttpHeaders> build_admin_headers(std::string_view auth_token,
                                        std::string_view account_username);

// A JSON body: the record written compact, with Content-Type application/json
// unless the headers already name one.
bool has_header(const HttpHeaders& headers, std::string_view name);  // any letter case

template <class Body>
std::string attach_json_body(HttpHeaders& headers, const Body& body) {
  if (!has_header(headers, "Content-Type"))
    headers.emplace_back("Content-Type", "application/json");
  return json::to_json(body);
}

// GET, retried once after kRetryDelay when the first attempt fails with a
// retryable code (writing a get-retry diagnostics line first). `decode`
// turns each reply into a Result<T>; `max_body_bytes` replaces the
// transport's limit on the reply body.
template <class T, class Decode>
asio::awaitable<Result<T>> get_with_retry(
    SecurityApiClient client, std::string path, HttpHeaders headers,
    std::optional<std::chrono::milliseconds> timeout, Decode decode,
    std::optional<std::size_t> max_body_bytes = std::nullopt) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    HttpRequest request{"GET", client.url(path), headers, std::nullopt, timeout, max_body_bytes};
    HttpOutcome outcome =
        co_await async_send(client.transport(), std::move(request), asio::use_awaitable);
    Result<T> result = outcome.failure ? Result<T>(unexpected(map_send_error(*outcome.failure)))
                                       : decode(outcome.response);
    if (result || attempt == 2 || !is_retryable_api_error(result.error())) co_return result;
    log_get_retry(path, attempt, result.error());
    asio::steady_timer timer(co_await asio::this_coro::executor, kRetryDelay * attempt);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The same, each reply decoded as the record T.
template <class T>
asio::awaitable<Result<T>> get_json_with_retry(
    SecurityApiClient client, std::string path, HttpHeaders headers = {},
    std::optional<std::chrono::milliseconds> timeout = {},
    std::optional<std::size_t> max_body_bytes = std::nullopt) {
  auto decode = [path](const HttpResponse& reply) {
    return decode_api_response<T>(reply, "GET", path);
  };
  co_return co_await get_with_retry<T>(std::move(client), path, std::move(headers), timeout,
                                       std::move(decode), max_body_bytes);
}

// POST, PATCH or DELETE, sent exactly once. `body` is the JSON text (see
// attach_json_body) for POST and PATCH.
template <class T>
asio::awaitable<Result<T>> send_once(SecurityApiClient client, std::string method, std::string path,
                                     HttpHeaders headers = {},
                                     std::optional<std::string> body = std::nullopt) {
  HttpRequest request{method,          client.url(path), std::move(headers),
                      std::move(body), std::nullopt,     std::nullopt};
  HttpOutcome outcome =
      co_await async_send(client.transport(), std::move(request), asio::use_awaitable);
  if (outcome.failure) co_return unexpected(map_send_error(*outcome.failure));
  co_return decode_api_response<T>(outcome.response, method, path);
}

// A POST or PATCH of a record: the body attached as JSON.
template <class T, class Body>
asio::awaitable<Result<T>> send_json(SecurityApiClient client, std::string method, std::string path,
                                     const Body& body, HttpHeaders headers = {}) {
  std::string text = attach_json_body(headers, body);
  co_return co_await send_once<T>(std::move(client), std::move(method), std::move(path),
                                  std::move(headers), std::move(text));
}

}  // namespace pelmo::api
