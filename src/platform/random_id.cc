#include "platform/random_id.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace pelmo::platform {

std::string new_uuid_v4_hex() {
  // randombytes_buf seeds itself from the kernel when needed; initialising
  // the library first only picks its fastest implementations.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace pelmo::platform
