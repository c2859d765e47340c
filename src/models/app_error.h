// The one failure value of the launcher: a message for the player and, for
// most failures, a machine code the page looks its own text up by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo {

struct AppError {
  std::string message;
  std::optional<std::string> code;

  bool operator==(const AppError&) const = default;
};

// A sentence (fixed, or formatted with a cause appended) with its code.
AppError app_error(std::string_view code, std::string_view message);
// A failure the page shows as it is.
AppError app_error_without_code(std::string_view message);

// "[CODE] message", or the message alone when there is no code.
std::string format_app_error(const AppError& e);
// {"message":"…","code":"…"}; the code key is left out when there is none.
std::string serialize_app_error(const AppError& e);

template <class T>
using Result = Expected<T, AppError>;

}  // namespace pelmo
