// Environment variables as the launcher reads them: a variable counts only
// when it is set and its value is valid UTF-8.
#pragma once

#include <optional>
#include <string>

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name);

}  // namespace pelmo::platform
