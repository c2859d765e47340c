/*
 * Words an error number through the standard generic category, after first catching the one value
 * that is not a system error.
 */
#include "common/base/error_text.h"

#include <system_error>

namespace pelmo {

std::string error_text(int error) {
  if (error == kNotPrivateToUser) return "it belongs to another account or others may write to it";
  return std::generic_category().message(error);
}

std::string os_error_text(int error) {
  if (error == kNotPrivateToUser) return error_text(error);
  return error_text(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace pelmo
