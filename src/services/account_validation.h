// The local checks on what the page sends before an account request goes out
// or a sign-in is stored. Each check reads its text, changes nothing, and
// gives the first failure as an error whose message the player can read.
// Checks that trim do so for their own test only: callers keep the text as
// the page gave it.
#pragma once

#include <string_view>

#include "models/app_error.h"

namespace pelmo::services {

// Trimmed value empty: "<label> must not be empty." without a code.
Result<Unit> require_non_blank(std::string_view value, std::string_view label);

// 3 to 16 characters after trimming, each an ASCII letter, digit or "_".
Result<Unit> validate_username(std::string_view username);

// After trimming: an "@" somewhere but not first, and neither "." nor "@" last.
Result<Unit> validate_email(std::string_view email);

// At least 6 characters, counted untrimmed.
Result<Unit> validate_password_length(std::string_view password);

// Byte for byte equal.
Result<Unit> validate_password_confirmation(std::string_view password,
                                            std::string_view confirmation);

}  // namespace pelmo::services
