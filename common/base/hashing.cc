/*
 * Computes BLAKE3 digests of memory or of an open descriptor and writes them in hex; the
 * descriptor is streamed through one fixed buffer, so file size does not affect memory use.
 */
#include "common/base/hashing.h"

#include <blake3.h>

#include <algorithm>
#include <vector>

#include "common/base/descriptor_io.h"

namespace pelmo {

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: byte 0xaf becomes "af".
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 15]);
  }
  return s;
}

std::string blake3_hex(std::string_view data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  return lower_hex(out, sizeof out);
}

Expected<FileDigest, int> blake3_of_descriptor(int fd, std::uint64_t limit) {
  constexpr std::size_t kReadSize = 65536;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::vector<unsigned char> buffer(kReadSize);
  FileDigest out;
  while (out.bytes < limit) {
    // Never asks past the limit: with 100001, a full first read leaves at most 34465. It is also
    // at least 1 here, so a count of 0 can only mean end of file.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - out.bytes));
    auto n = read_some(fd, buffer.data(), wanted);
    if (!n) return unexpected(n.error());
    if (*n == 0) break;
    blake3_hasher_update(&hasher, buffer.data(), *n);
    out.bytes += *n;
  }
  unsigned char digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  out.blake3 = lower_hex(digest, sizeof digest);
  return out;
}

}  // namespace pelmo
