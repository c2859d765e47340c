/*
 * Tests one text at a time and answers with success or with the first rule it breaks. The username
 * and email checks work on a view trimmed of Unicode white space, while the password checks take
 * the text as it stands. Nothing is kept between calls, so the order in which a caller runs them
 * decides only which failure is reported first.
 */
#include "services/account_validation.h"

#include <cstddef>
#include <cstdint>

#include "common/base/text.h"
#include "common/base/utf8.h"

namespace pelmo::services {

namespace {

// Code points, not bytes. Texts reach us through the JSON reader and so are
// valid UTF-8; a stray byte would count as one character.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(text, cp);
    // At least one byte has to go in each round: without the 1 for a zero length the text would
    // not shrink and the loop would not end.
    text.remove_prefix(len == 0 ? 1 : len);
    ++count;
  }
  return count;
}

bool is_username_char(char c) {
  // Spelled-out ranges do not depend on the locale and accept a negative char, which std::isalnum
  // must not be given.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

Unexpected<AppError> fail(std::string_view code, std::string_view message) {
  return unexpected(app_error(code, message));
}

}  // namespace

Result<Unit> require_non_blank(std::string_view value, std::string_view label) {
  if (!trim_unicode(value).empty()) return Unit{};
  std::string message(label);
  message += " must not be empty.";
  return unexpected(AppError{std::move(message), std::nullopt});
}

Result<Unit> validate_username(std::string_view username) {
  std::string_view name = trim_unicode(username);
  if (name.empty()) return fail("AUTH_USERNAME_REQUIRED", "Please enter your username.");
  std::size_t count = character_count(name);
  // "żółw" is 7 bytes but 4 characters, so it passes here and is turned down below for its
  // letters, not its length.
  if (count < 3 || count > 16) {
    return fail("AUTH_USERNAME_INVALID_LENGTH",
                "Your username must contain between 3 and 16 characters.");
  }
  // Any byte of a multi-byte character is outside ASCII, so a byte walk finds
  // the same first offender as a character walk.
  for (char c : name) {
    if (!is_username_char(c)) {
      return fail("AUTH_USERNAME_INVALID_FORMAT",
                  "Your username may only contain letters, numbers, and underscores.");
    }
  }
  return Unit{};
}

Result<Unit> validate_email(std::string_view email) {
  std::string_view address = trim_unicode(email);
  if (address.empty()) return fail("AUTH_EMAIL_REQUIRED", "Please enter your email address.");
  // front() and back() need a non-empty view, which the return above ensures. "a@b" passes, as no
  // dot is asked for; "a@b." and "@b" fail.
  if (address.find('@') == std::string_view::npos || address.front() == '@' ||
      address.back() == '.' || address.back() == '@') {
    return fail("AUTH_EMAIL_INVALID", "Please enter a valid email address.");
  }
  return Unit{};
}

Result<Unit> validate_password_length(std::string_view password) {
  // Spaces count too, so six of them pass.
  if (character_count(password) >= 6) return Unit{};
  return fail("AUTH_PASSWORD_TOO_SHORT", "Your password must contain at least 6 characters.");
}

Result<Unit> validate_password_confirmation(std::string_view password,
                                            std::string_view confirmation) {
  if (password == confirmation) return Unit{};
  return fail("AUTH_PASSWORD_CONFIRM_MISMATCH", "Password confirmation does not match.");
}

}  // namespace pelmo::services
