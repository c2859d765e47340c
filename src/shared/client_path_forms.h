// The two rules that the launcher and the client file hasher must apply
// byte for byte alike, or the launcher could never reuse what the hasher
// recorded: the compare form of a client path, and the key that names the
// release a hash cache was verified against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo::paths {

// Trimmed (Unicode white space), every '\' turned into '/', trailing '/'
// removed, ASCII letters lower-cased; other bytes unchanged. Never fails.
std::string normalize_compare_path(std::string_view text);

// True only when normalize_compare_path(text) is surely `text` itself, told
// without building it: no capital letter, no backslash, no '/' at the end and no
// byte at either end that could be white space. False means: normalise.
bool is_certainly_compare_form(std::string_view text);

// "<channel>:<release>:<published seconds>:<signature>", the three texts
// trimmed, the seconds in decimal (negative before 1970).
std::string manifest_signature_key(std::string_view channel, std::string_view release_version,
                                   std::int64_t published_unix_seconds, std::string_view signature);

}  // namespace pelmo::paths
