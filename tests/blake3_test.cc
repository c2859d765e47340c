// The BLAKE3 library built from the official C sources must agree with the
// reference hasher `b3sum`.
#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Each byte gives two lower-case digits, high half first: 0xa7 becomes "a7". The 32-byte digest is
// thus 64 characters, the form b3sum prints.
std::string hex_of(const std::vector<unsigned char>& data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  unsigned char out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : out) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// The path goes into a shell command between single quotes, so it must not contain one. If the
// tool cannot run, the result is a text that equals no digest, and the comparison fails.
std::string b3sum_of(const std::string& path) {
  std::string cmd = "b3sum --no-names '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[128] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3, MatchesTheReferenceHasher) {
  std::mt19937_64 rng(42);
  char tmpl[] = "/tmp/blake3-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // BLAKE3 works in chunks of 1024 bytes: the sizes cover no input, a partial chunk, exactly one,
  // the first byte of a second, and many with a partial last one.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025},
                           std::size_t{3 * 1024 * 1024 + 7}}) {
    std::vector<unsigned char> data(size);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::string path = dir + "/f" + std::to_string(size);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // b3sum reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(hex_of(data), b3sum_of(path)) << size << " bytes";
    std::remove(path.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
