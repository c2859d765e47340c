// The window icon carried inside the launcher (made from icons/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmo {

inline constexpr int kWindowIconSize = 48;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

// 48 × 48 pixels of 8-bit red, green, blue and alpha, rows top to bottom.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace pelmo
