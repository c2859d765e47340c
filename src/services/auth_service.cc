/*
 * Each account call is a plain function that runs its check at once, then hands the client, the
 * payload and the check's result to one shared coroutine, which either ends with the check's error
 * or posts the payload. Because an asio awaitable starts only when it is awaited, a failed check
 * reaches the caller through co_await, just as a failed request does. The checks are put together
 * from the single-text tests of account validation and stop at the first failure.
 */
#include "services/auth_service.h"

#include <string>
#include <utility>

#include "api/requests.h"
#include "services/account_validation.h"

namespace pelmo::services {

namespace {

// The token travels in the body only: no Authorization or account header.
template <class Output, class Payload>
asio::awaitable<Result<Output>> post_checked(api::SecurityApiClient client, const char* path,
                                             Payload payload, Result<Unit> checks) {
  // A failed check ends the coroutine here, before any request is made. The client and payload are
  // parameters by value so that they live in the coroutine's frame: the function that called this
  // has returned by the time the body runs.
  PELMO_CO_TRY(checks);
  co_return co_await api::send_json<Output>(std::move(client), "POST", path, payload);
}

}  // namespace

Result<Unit> check_login(const RemoteAuthLoginInput& payload) {
  // A username "ab" with the password "123" is reported as a username of the wrong length; the
  // password is looked at only once the username passes.
  if (auto r = validate_username(payload.username); !r) return r;
  return validate_password_length(payload.password);
}

Result<Unit> check_registration(const RemoteAuthRegisterInput& payload) {
  if (auto r = validate_username(payload.username); !r) return r;
  if (auto r = validate_email(payload.email); !r) return r;
  // Length comes before confirmation: "abc" confirmed as "abd" is reported as too short, not as a
  // mismatch.
  if (auto r = validate_password_length(payload.password); !r) return r;
  return validate_password_confirmation(payload.password, payload.password_confirm);
}

Result<Unit> check_password_reset(const RemoteAuthForgotPasswordInput& payload) {
  return validate_email(payload.email);
}

Result<Unit> check_token_owner(std::string_view auth_token, std::string_view account_username) {
  // A blank token gives an error without a code, whereas a bad account name gives one of the
  // AUTH_USERNAME codes.
  if (auto r = require_non_blank(auth_token, "Auth token"); !r) return r;
  return validate_username(account_username);
}

asio::awaitable<Result<RemoteAuthLoginOutput>> login(api::SecurityApiClient client,
                                                     RemoteAuthLoginInput payload) {
  // The check needs a statement of its own, ahead of the move: within the argument list below, it
  // could run after the payload had been moved from.
  auto checks = check_login(payload);
  return post_checked<RemoteAuthLoginOutput>(std::move(client), "/auth/login", std::move(payload),
                                             std::move(checks));
}

asio::awaitable<Result<RemoteAuthRegisterOutput>> register_account(
    api::SecurityApiClient client, RemoteAuthRegisterInput payload) {
  auto checks = check_registration(payload);
  return post_checked<RemoteAuthRegisterOutput>(std::move(client), "/auth/register",
                                                std::move(payload), std::move(checks));
}

asio::awaitable<Result<RemoteAuthMessageOutput>> request_password_reset(
    api::SecurityApiClient client, RemoteAuthForgotPasswordInput payload) {
  auto checks = check_password_reset(payload);
  return post_checked<RemoteAuthMessageOutput>(std::move(client), "/auth/forgot-password",
                                               std::move(payload), std::move(checks));
}

asio::awaitable<Result<RemoteAuthAccountActivationFlagOutput>> set_account_activation_flag(
    api::SecurityApiClient client, RemoteAuthAccountActivationFlagInput payload) {
  auto checks = check_token_owner(payload.auth_token, payload.account_username);
  return post_checked<RemoteAuthAccountActivationFlagOutput>(
      std::move(client), "/auth/account-activation-flag", std::move(payload), std::move(checks));
}

asio::awaitable<Result<RemoteAuthVerifyTokenOutput>> verify_token(
    api::SecurityApiClient client, RemoteAuthVerifyTokenInput payload) {
  auto checks = check_token_owner(payload.auth_token, payload.account_username);
  return post_checked<RemoteAuthVerifyTokenOutput>(std::move(client), "/auth/verify-token",
                                                   std::move(payload), std::move(checks));
}

}  // namespace pelmo::services
