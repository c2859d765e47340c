// Sign-in and account records: the page's payloads of the five account
// commands (also the bodies posted to the service) and the service's replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/expected.h"
#include "common/json/record.h"

namespace pelmo {

struct RemoteAuthLoginInput {
  std::string username;
  std::string password;
};
// The quoted keys are shared with both the page and the service. A C++ member can be renamed
// freely, but changing a key breaks both exchanges.
PELMO_RECORD(RemoteAuthLoginInput, json::field("username", &Self::username),
             json::field("password", &Self::password))

struct RemoteAuthRegisterInput {
  std::string username;
  std::string email;
  std::string password;
  // Carried as received: nothing here compares it with password, so a mismatched pair still reads.
  std::string password_confirm;
};
PELMO_RECORD(RemoteAuthRegisterInput, json::field("username", &Self::username),
             json::field("email", &Self::email), json::field("password", &Self::password),
             json::field("passwordConfirm", &Self::password_confirm))

struct RemoteAuthForgotPasswordInput {
  std::string email;
};
PELMO_RECORD(RemoteAuthForgotPasswordInput, json::field("email", &Self::email))

struct RemoteAuthAccountActivationFlagInput {
  std::string auth_token;
  std::string account_username;
  // The initialiser covers only objects built in C++. The key is declared with json::field, not
  // json::defaulted, so a payload gets no declared fallback to false.
  bool blocked = false;
};
PELMO_RECORD(RemoteAuthAccountActivationFlagInput, json::field("authToken", &Self::auth_token),
             json::field("accountUsername", &Self::account_username),
             json::field("blocked", &Self::blocked))

struct RemoteAuthVerifyTokenInput {
  std::string auth_token;
  std::string account_username;
  bool force_refresh = false;
};
// A page that leaves out forceRefresh gets false; the other two keys have no such default.
PELMO_RECORD(RemoteAuthVerifyTokenInput, json::field("authToken", &Self::auth_token),
             json::field("accountUsername", &Self::account_username),
             json::defaulted("forceRefresh", &Self::force_refresh, false))

struct RemoteAuthAccountOutput {
  // An empty optional means the value is unknown, which differs from zero or false: no donate_coin
  // is not a balance of 0, and no blocked is not an unblocked account. The full 64-bit range fits
  // here, but a JavaScript number is exact only up to 2^53, so 9007199254740993 would become
  // 9007199254740992 there.
  std::optional<std::uint64_t> uid;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::uint64_t> donate_coin;
  std::optional<bool> blocked;

  // Compares every member, so an account with no donate_coin is unequal to one holding 0.
  bool operator==(const RemoteAuthAccountOutput&) const = default;
};
PELMO_RECORD(RemoteAuthAccountOutput, json::field("uid", &Self::uid),
             json::field("username", &Self::username), json::field("email", &Self::email),
             json::field("donateCoin", &Self::donate_coin), json::field("blocked", &Self::blocked))

struct RemoteAuthLoginOutput {
  // Starts false so that a reply object not yet filled in never looks like a success.
  bool success = false;
  std::string message;
  std::string auth_token;
  // Held by value, so the account struct must stay defined above this one.
  RemoteAuthAccountOutput account;
};
PELMO_RECORD(RemoteAuthLoginOutput, json::field("success", &Self::success),
             json::field("message", &Self::message), json::field("authToken", &Self::auth_token),
             json::field("account", &Self::account))

struct RemoteAuthRegisterOutput {
  bool success = false;
  std::string message;
  // Test for presence before use; an absent id is not account 0.
  std::optional<std::uint64_t> account_id;
};
PELMO_RECORD(RemoteAuthRegisterOutput, json::field("success", &Self::success),
             json::field("message", &Self::message), json::field("accountId", &Self::account_id))

struct RemoteAuthMessageOutput {
  bool success = false;
  std::string message;
};
PELMO_RECORD(RemoteAuthMessageOutput, json::field("success", &Self::success),
             json::field("message", &Self::message))

struct RemoteAuthAccountActivationFlagOutput {
  bool success = false;
  bool blocked = false;
  std::string message;
};
PELMO_RECORD(RemoteAuthAccountActivationFlagOutput, json::field("success", &Self::success),
             json::field("blocked", &Self::blocked), json::field("message", &Self::message))

struct RemoteAuthVerifyTokenOutput {
  bool success = false;
  std::string message;
  std::string account_username;
  // Three states, unlike the plain flag in the activation reply: test for presence first, since
  // reading an empty value as false would hide that the status is unknown.
  std::optional<bool> blocked;
};
PELMO_RECORD(RemoteAuthVerifyTokenOutput, json::field("success", &Self::success),
             json::field("message", &Self::message),
             json::field("accountUsername", &Self::account_username),
             json::field("blocked", &Self::blocked))

}  // namespace pelmo
