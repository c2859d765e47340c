// Sums of sizes and counts that stop at the largest value instead of
// wrapping around.
#pragma once

#include <cstdint>
#include <limits>

namespace pelmo {

// a + b, or the largest value when that does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace pelmo
