/*
 * Decodes UTF-8 one sequence at a time and sorts code points into those shown as they are and
 * those to escape. utf8_valid walks a whole text with utf8_decode, passing over runs of ASCII in
 * blocks of eight bytes.
 */
#include "common/base/utf8.h"

#include <cstring>

namespace pelmo {

// cp has a meaning only when the result is not 0: a failed call may leave it untouched or half
// built.
std::size_t utf8_decode(std::string_view s, std::uint32_t& cp) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2;
    cp = b0 & 0x1fu;
    // The smallest code point that needs this many bytes. C0 80 would decode to 0, which is below
    // 0x80, and is refused as overlong.
    min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3;
    cp = b0 & 0x0fu;
    min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4;
    cp = b0 & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3fu);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

bool utf8_valid(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The mask tests the top bit of all eight bytes at once, so the byte order of the machine
      // does not matter.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    // The block loop can stop exactly at the end, where reading *p would run past the text.
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::uint32_t cp;
    std::size_t len = utf8_decode(std::string_view(p, static_cast<std::size_t>(end - p)), cp);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

bool is_printable(std::uint32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return false;
  if (cp >= 0x80 && cp <= 0x9f) return false;
  switch (cp) {
    case 0xad:
    case 0x34f:
    case 0x61c:
    case 0x180e:
    case 0xfeff:
      return false;
    default:
      break;
  }
  if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
      (cp >= 0x2060 && cp <= 0x206f) || (cp >= 0xfff0 && cp <= 0xfffb) ||
      (cp >= 0xe000 && cp <= 0xf8ff) || (cp >= 0xf0000)) {
    return false;
  }
  // The mask drops the plane and the lowest bit, so 0xfffe, 0xffff, 0x1fffe and 0x1ffff all match.
  if ((cp & 0xfffe) == 0xfffe) return false;  // noncharacters at each plane's end
  return true;
}

}  // namespace pelmo
