// Small text helpers shared across the launcher.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes every White_Space character at both ends.
std::string_view trim_unicode(std::string_view text);

// The text with each byte that does not begin a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text with A-Z turned into a-z; every other byte stays.
std::string ascii_lower(std::string_view text);

// Whether the texts are equal when the ASCII letters are compared without
// regard to case; every other byte must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The trimmed text, or none when nothing is left.
std::optional<std::string> trim_non_empty(std::string text);

// The text up to its first `count` code points (all of it when shorter).
// Counts UTF-8 sequences by their lead bytes.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The text made fit for one line of a log, so that outside text can never
// begin a line of its own, whoever reads the log: tab, carriage return and
// line feed become one space; every other control character (C0, DEL, the
// C1 controls U+0080-U+009F with NEL among them) and the line and paragraph
// separators U+2028 and U+2029 become "\x" and two upper-case hexadecimal
// digits for each of their bytes, as does a byte that is not part of a
// well-formed UTF-8 character; with `escape_non_ascii`, every byte from 0x80
// on. Other characters stay. The one form of every log the launcher writes.
std::string one_log_line(std::string_view text, bool escape_non_ascii = false);

}  // namespace pelmo
