// Error numbers in words: the one place where a failure's error number
// becomes the text that a message shows.
#pragma once

#include <string>

namespace pelmo {

// The error number of an entry that is refused because it is not the user's
// own or others may write to it (common/files/ownership.h); no system error
// has that meaning, so error_text gives it words of its own.
inline constexpr int kNotPrivateToUser = 0x10000;

// The system's description of an error number ("No such file or
// directory"), or ours for kNotPrivateToUser.
std::string error_text(int error);

// The launcher's form: error_text followed by " (os error <n>)"; our own
// refusal, which has no number worth showing, without it.
std::string os_error_text(int error);

}  // namespace pelmo
