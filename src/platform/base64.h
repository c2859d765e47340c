// Base64 in the standard alphabet with "=" padding, on one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/expected.h"

namespace pelmo::platform {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same text appended to `out`, in place when its capacity allows.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
// The length of the text for this many bytes: four characters for every
// started group of three.
std::size_t base64_encoded_length(std::size_t byte_count);

// Only the canonical form is accepted: padding present and of the right
// length, no white space, nothing outside the alphabet, and the unused low
// bits of the last character zero. The error names what was wrong.
Expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace pelmo::platform
