// BLAKE3 digests as the launcher writes them: 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo {

std::string lower_hex(const unsigned char* bytes, std::size_t size);
std::string blake3_hex(std::string_view data);

struct FileDigest {
  std::string blake3;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};

// The digest of the file open at `fd`, read in 64 KiB reads from where it
// stands to its end, or until `limit` bytes are read: a caller that knows
// the size the file should have asks for one byte more, and so tells a
// larger file (or one that grows while it is read) without reading the rest
// of it. The error number of a failed read.
Expected<FileDigest, int> blake3_of_descriptor(
    int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace pelmo
