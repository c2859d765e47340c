// Environment variables as the launcher reads them: a variable counts only
// when it is set and its value is valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmo::platform {

std::optional<std::string> environment_text(const char* name);

// The launcher's whole environment as NAME=value entries, in its order and
// with its bytes as they are (a name may even appear twice).
std::vector<std::string> environment_entries();

}  // namespace pelmo::platform
