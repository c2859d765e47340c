// Random identifiers drawn from the system's cryptographic random source.
#pragma once

#include <string>

namespace pelmo::platform {

// A new random version 4 UUID as its 32 lower-case hexadecimal digits,
// without hyphens: 122 random bits, the version nibble 4 and the variant
// bits 10.
std::string new_uuid_v4_hex();

}  // namespace pelmo::platform
