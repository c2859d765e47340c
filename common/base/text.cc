/*
 * Trims, cuts, folds and cleans text held as raw bytes. No function keeps state, and whatever must
 * tell characters from stray bytes asks utf8_decode, where a length of 0 means that no character
 * begins there. The functions that return a string_view give a part of the caller's own text, so
 * that text must outlive the result.
 */
#include "common/base/text.h"

#include "common/base/utf8.h"

namespace pelmo {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200a;
  }
}

namespace {

// Length of the White_Space character that ends `s`, or 0.
std::size_t trailing_space_length(std::string_view s) {
  // Find the start of the last UTF-8 sequence (at most four bytes back).
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    // Steps back over continuation bytes to the lead byte. For "a" followed by U+3000 (61 E3 80
    // 80), lengths 1 and 2 meet 80, length 3 meets E3, and 3 is returned.
    auto b = static_cast<unsigned char>(s[s.size() - len]);
    if ((b & 0xc0) == 0x80) continue;  // a continuation byte
    std::uint32_t cp;
    // The character must end exactly where the text does. In 20 80 the space decodes with length 1
    // while len is 2, so the stray 80 stops the trimming and the space before it stays.
    if (utf8_decode(s.substr(s.size() - len), cp) != len) return 0;
    return is_unicode_white_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  for (;;) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(text, cp);
    // The length is tested first, because cp is not set when the text is empty.
    if (len == 0 || !is_unicode_white_space(cp)) break;
    text.remove_prefix(len);
  }
  for (;;) {
    std::size_t len = trailing_space_length(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(bytes, cp);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // Skips one byte only, so that decoding can pick up again at the very next one: E2 82 41
      // gives two U+FFFD and then "A".
      bytes.remove_prefix(1);
      continue;
    }
    out.append(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  return out;
}

std::optional<std::string> trim_non_empty(std::string text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  // An equal size means that nothing was trimmed, so the string itself is handed on instead of a
  // copy.
  if (trimmed.size() == text.size()) return text;
  return std::string(trimmed);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    // Tested on a lead byte, before it is counted, so the cut never splits a character: with a
    // count of 2, "aéb" is cut at index 3, after both bytes of "é".
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string one_log_line(std::string_view text, bool escape_non_ascii) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](std::string_view bytes) {
    for (char c : bytes) {
      auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // Must come before the control check below, which would otherwise escape these three as well.
    if (b == 0x09 || b == 0x0a || b == 0x0d) {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) {
        escape(text.substr(i, 1));
      } else {
        out.push_back(text[i]);
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    // A length of 0 sends the byte to the escape branch, so with escape_non_ascii a character is
    // escaped byte by byte without being decoded.
    const std::size_t length = escape_non_ascii ? 0 : utf8_decode(text.substr(i), cp);
    if (length == 0) {
      // A byte that begins no character: a reader guessing another encoding
      // could take it for a control (0x85 is NEL in Latin-1).
      escape(text.substr(i, 1));
      ++i;
      continue;
    }
    const std::string_view character = text.substr(i, length);
    // NEL and the other C1 controls, and the line and paragraph separators,
    // end a line for readers that follow Unicode.
    if (cp <= 0x9f || cp == 0x2028 || cp == 0x2029) {
      // ASCII was handled above, so cp is at least 0x80 here and the bound 0x9f picks out just the
      // C1 controls. NEL (C2 85) becomes "\xC2\x85".
      escape(character);
    } else {
      out.append(character);
    }
    i += length;
  }
  return out;
}

}  // namespace pelmo
