// UTF-8 checks: whether text is well-formed, the code point at its start,
// and which code points an error text shows as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmo {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool utf8_valid(std::string_view s);

// Decodes the code point at the start of `s`; returns its length in bytes, or
// 0 when the bytes there are not well-formed UTF-8.
std::size_t utf8_decode(std::string_view s, std::uint32_t& cp);

// Whether a code point is shown as itself in an error text, or escaped as
// \u{...} (control, format and separator characters).
bool is_printable(std::uint32_t cp);

}  // namespace pelmo
