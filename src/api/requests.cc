/*
 * Supplies the parts around a service call: admin headers, a coded error for a send that got no
 * reply head, and the test whether an error is worth another try. The mapping and the test are
 * tied only by the error codes, so a new code is not retryable until it is added to the test.
 */
#include "api/requests.h"

#include "common/base/text.h"

namespace pelmo::api {

AppError map_send_error(SendFailure failure) {
  switch (failure) {
    case SendFailure::kConnect:
      return app_error(
          kRequestUnreachable,
          "The launcher lost contact with its security service. Please try again in a moment.");
    case SendFailure::kTimeout:
      return app_error(kRequestTimeout,
                       "The security check is taking longer than expected. Please try again.");
    // Shares the return below the switch, which also gives a value outside the enum an error.
    case SendFailure::kOther:
      break;
  }
  return app_error(
      kRequestFailed,
      "The launcher could not complete the security check right now. Please try again.");
}

bool is_retryable_api_error(const AppError& error) {
  // An error without a code cannot be classified, so it is not retried.
  if (!error.code) return false;
  const std::string& c = *error.code;
  return c == kRequestFailed || c == kRequestTimeout || c == kRequestUnreachable ||
         c == kEmptyResponse || c == kResponseReadFailed;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& [k, v] : headers) {
    // Equal lengths keep name[i] in range in the loop below.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(name[i]);
    if (same) return true;
  }
  return false;
}

namespace {
// Header values may hold tabs, printable ASCII and any byte from 0x80 on.
bool usable_header_value(std::string_view v) {
  for (char ch : v) {
    // Where char is signed, 0xC3 would otherwise read as -61 and fall into the first refused
    // range.
    auto b = static_cast<unsigned char>(ch);
    // Tab (0x09) passes between the two ranges; CR and LF are refused because they would end the
    // header line early.
    if ((b <= 0x08) || (b >= 0x0a && b <= 0x1f) || b == 0x7f) return false;
  }
  return true;
}
}  // namespace

// Returns both headers or an error, never one alone. Values are trimmed before the check, so only
// a control character left after trimming, such as a line break inside the token, is refused.
Result<HttpHeaders> build_admin_headers(std::string_view auth_token,
                                        std::string_view account_username) {
  HttpHeaders headers;
  std::string bearer = "Bearer " + std::string(trim_unicode(auth_token));
  if (!usable_header_value(bearer)) {
    return unexpected(
        app_error(kAdminContextInvalid, "The launcher admin session could not be prepared."));
  }
  headers.emplace_back("Authorization", std::move(bearer));
  std::string account(trim_unicode(account_username));
  if (!usable_header_value(account)) {
    return unexpected(
        app_error(kAdminContextInvalid, "The launcher admin account could not be prepared."));
  }
  headers.emplace_back("x-launcher-account-name", std::move(account));
  return headers;
}

}  // namespace pelmo::api
