// The account calls to the security service: each checks its payload locally
// and, only when every check passes, posts the payload exactly as the page
// gave it (nothing trimmed) and hands back the service's reply record without
// looking at it, so a `success` false reaches the page as an ordinary result.
#pragma once

#include <asio/awaitable.hpp>

#include "api/security_api_client.h"
#include "models/account.h"
#include "models/app_error.h"

namespace pelmo::services {

asio::awaitable<Result<RemoteAuthLoginOutput>> login(api::SecurityApiClient client,
                                                     RemoteAuthLoginInput payload);

asio::awaitable<Result<RemoteAuthRegisterOutput>> register_account(api::SecurityApiClient client,
                                                                   RemoteAuthRegisterInput payload);

asio::awaitable<Result<RemoteAuthMessageOutput>> request_password_reset(
    api::SecurityApiClient client, RemoteAuthForgotPasswordInput payload);

asio::awaitable<Result<RemoteAuthAccountActivationFlagOutput>> set_account_activation_flag(
    api::SecurityApiClient client, RemoteAuthAccountActivationFlagInput payload);

asio::awaitable<Result<RemoteAuthVerifyTokenOutput>> verify_token(
    api::SecurityApiClient client, RemoteAuthVerifyTokenInput payload);

// The checks alone, in the order the calls run them.
Result<Unit> check_login(const RemoteAuthLoginInput& payload);
Result<Unit> check_registration(const RemoteAuthRegisterInput& payload);
Result<Unit> check_password_reset(const RemoteAuthForgotPasswordInput& payload);
Result<Unit> check_token_owner(std::string_view auth_token, std::string_view account_username);

}  // namespace pelmo::services
