// The program icon's window images carried inside the launcher (made from
// icons/): 8-bit red, green, blue and alpha, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmo::web {

// The one the window is created with (the shell context's default icon).
inline constexpr int kDefaultWindowIconSize = 32;
inline constexpr std::size_t kDefaultWindowIconBytes =
    std::size_t{kDefaultWindowIconSize} * kDefaultWindowIconSize * 4;
std::span<const std::uint8_t> default_window_icon_rgba();

// The one the setup step gives the window once it exists.
inline constexpr int kWindowIconSize = 48;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSize} * kWindowIconSize * 4;
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace pelmo::web
