// BLAKE3 digests as the launcher writes them: 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo {

std::string lower_hex(const unsigned char* bytes, std::size_t size);
std::string blake3_hex(std::string_view data);

}  // namespace pelmo
