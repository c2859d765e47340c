// The subtree split must give exactly the library's digest for every length,
// whatever the subtree size: chunk boundaries, power-of-two boundaries and
// the ragged last piece are where a tree merge goes wrong.
#include "quillet/hashing/blake3_tree.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace pelmo::quillet {
namespace {

std::string split_digest(const std::string& data, std::size_t subtree_chunks) {
  std::size_t subtree = subtree_chunks * kBlake3ChunkLen;
  std::vector<ChainingValue> cvs;
  for (std::size_t offset = 0; offset < data.size(); offset += subtree) {
    std::size_t len = std::min(subtree, data.size() - offset);
    cvs.push_back(
        subtree_chaining_value({reinterpret_cast<const std::uint8_t*>(data.data()) + offset, len},
                               offset / kBlake3ChunkLen));
  }
  return to_hex(root_from_subtrees(cvs));
}

TEST(Blake3Tree, SplitDigestEqualsTheLibrarysForEveryShape) {
  const std::size_t c = kBlake3ChunkLen;
  const std::size_t sizes[] = {c + 1,       2 * c,          2 * c + 1,  3 * c - 1,   3 * c,
                               4 * c,       4 * c + 63,     4 * c + 64, 4 * c + 65,  5 * c + 1000,
                               7 * c + 1,   8 * c,          9 * c,      15 * c + 1,  16 * c,
                               17 * c + 5,  31 * c,         33 * c + 1, 64 * c,      65 * c,
                               100 * c + 7, 127 * c + 1023, 129 * c,    1000 * c + 1};
  std::string data = quillet_test::pattern_bytes(1000 * c + 1, 7);
  for (std::size_t size : sizes) {
    std::string input = data.substr(0, size);
    std::string expected = quillet_test::blake3_hex(input);
    for (std::size_t subtree_chunks : {1u, 2u, 4u, 8u, 64u}) {
      if (size <= subtree_chunks * c) continue;  // one subtree is the root: not split
      EXPECT_EQ(split_digest(input, subtree_chunks), expected)
          << "size " << size << ", subtrees of " << subtree_chunks << " chunks";
    }
  }
}

TEST(Blake3Tree, HexIsLowerCaseTwoDigitsPerByte) {
  Blake3Digest d{};
  d[0] = 0xAB;
  d[31] = 0x0F;
  std::string hex = to_hex(d);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 2), "ab");
  EXPECT_EQ(hex.substr(62), "0f");
}

}  // namespace
}  // namespace pelmo::quillet
