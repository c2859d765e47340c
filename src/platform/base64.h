// Base64 in the standard alphabet with "=" padding, on one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/json/expected.h"

namespace pelmo::platform {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Only the canonical form is accepted: padding present and of the right
// length, no white space, nothing outside the alphabet, and the unused low
// bits of the last character zero. The error names what was wrong.
Expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace pelmo::platform
