// The local account checks: one table of inputs and the one error (or none)
// each must give.
#include "services/account_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/outcome.h"

namespace pelmo::services {
namespace {

using test::outcome;

// One row. The check runs when the test calls it, and outcome turns its result into text: ok for
// success, or the code, a blank and the message, with a hyphen where the error has no code.
struct AccountCase {
  const char* name;
  std::function<Result<Unit>()> check;
  std::string expected;
};

// The table below copies these strings while it is built before main, so they must stay above it;
// such objects in one source file are set up in the order they are written.
const std::string kUserRequired = "AUTH_USERNAME_REQUIRED Please enter your username.";
const std::string kUserLength =
    "AUTH_USERNAME_INVALID_LENGTH Your username must contain between 3 and 16 characters.";
const std::string kUserFormat =
    "AUTH_USERNAME_INVALID_FORMAT Your username may only contain letters, numbers, and "
    "underscores.";
const std::string kEmailRequired = "AUTH_EMAIL_REQUIRED Please enter your email address.";
const std::string kEmailInvalid = "AUTH_EMAIL_INVALID Please enter a valid email address.";
const std::string kTooShort =
    "AUTH_PASSWORD_TOO_SHORT Your password must contain at least 6 characters.";
const std::string kMismatch =
    "AUTH_PASSWORD_CONFIRM_MISMATCH Password confirmation does not match.";

// Holds its own copy of the text and puts the check off until the call, so that building the table
// validates nothing.
auto user(std::string s) {
  return [s] { return validate_username(s); };
}
auto email(std::string s) {
  return [s] { return validate_email(s); };
}
auto password(std::string s) {
  return [s] { return validate_password_length(s); };
}
// Both texts count as they are: a trailing space or another letter case is a mismatch.
auto confirm(std::string a, std::string b) {
  return [a, b] { return validate_password_confirmation(a, b); };
}
auto required(std::string s, std::string label) {
  return [s, label] { return require_non_blank(s, label); };
}

// The user name rules run in turn on the trimmed text: blank, length, then characters. So "a-"
// fails on its length of 2 and its hyphen is not reported. Lengths count characters, not bytes:
// two accented letters take 4 bytes in UTF-8 and would pass a byte count of 3, yet they are
// refused as too short, and five such letters in a password are 10 bytes but still fewer than 6
// characters.
const AccountCase kAccountValidationCases[] = {
    {"name trimmed to three", user("  abc  "), "ok"},
    {"name of two", user("ab"), kUserLength},
    {"name of sixteen", user("abcdefghijklmnop"), "ok"},
    {"name of seventeen", user("abcdefghijklmnopq"), kUserLength},
    {"name empty", user(""), kUserRequired},
    {"name of ideographic and no-break spaces", user("\u3000\u00a0 \t"), kUserRequired},
    {"inner space", user("abc def"), kUserFormat},
    {"letter outside ASCII", user("J\u00f6rg"), kUserFormat},
    {"two accented letters fail on length, not format", user("\u00e9\u00e8"), kUserLength},
    {"seventeen letters of another script",
     user("\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436"
          "\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436"),
     kUserLength},
    {"a combining mark counts as a character", user("e\u0301"), kUserLength},
    {"wrong length wins over forbidden characters", user("a-"), kUserLength},
    {"hyphen", user("ab-c"), kUserFormat},
    {"full stop", user("ab.c"), kUserFormat},
    {"full-width letters", user("\uff41\uff42\uff43"), kUserFormat},
    {"digits only", user("12345"), "ok"},
    {"underscores only", user("___"), "ok"},
    {"address empty", email(" "), kEmailRequired},
    {"address without at sign", email("player.example.org"), kEmailInvalid},
    {"at sign first", email("@example.org"), kEmailInvalid},
    {"ends with full stop", email("a@example."), kEmailInvalid},
    {"ends with at sign", email("player@"), kEmailInvalid},
    {"two at signs in a row", email("a@@b"), "ok"},
    {"inner space", email("a b@c"), "ok"},
    {"surrounded by spaces", email("  a@b  "), "ok"},
    {"only the trimmed form is tested", email(" @b "), kEmailInvalid},
    {"five characters in ten bytes", password("\u00e9\u00e9\u00e9\u00e9\u00e9"), kTooShort},
    {"six spaces", password("      "), "ok"},
    {"five characters", password("abcde"), kTooShort},
    {"confirmation equal", confirm("secret1", "secret1"), "ok"},
    {"confirmation with a trailing space", confirm("secret1", "secret1 "), kMismatch},
    {"confirmation in another letter case", confirm("secret", "Secret"), kMismatch},
    {"blank token", required(" \t \t", "Auth token"), "- Auth token must not be empty."},
    {"token given", required(" t ", "Auth token"), "ok"},
};

TEST(AccountValidationTest, EachRuleGivesItsFirstFailure) {
  // A failing row does not stop the loop; its name tells which input went wrong.
  for (const AccountCase& c : kAccountValidationCases)
    EXPECT_EQ(outcome(c.check()), c.expected) << c.name;
}

}  // namespace
}  // namespace pelmo::services
