#include "quillet/hashing/blake3_tree.h"

#include <blake3.h>

#include <cstring>
#include <vector>

#include "common/base/hashing.h"

// Exported by the BLAKE3 C library (blake3_impl.h), which has no C++ header
// for them.
extern "C" {
void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[BLAKE3_BLOCK_LEN],
                              std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void blake3_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
}

namespace pelmo::quillet {

namespace {

constexpr std::uint8_t kChunkStart = 1 << 0;
constexpr std::uint8_t kChunkEnd = 1 << 1;
constexpr std::uint8_t kParent = 1 << 2;
constexpr std::uint8_t kRoot = 1 << 3;
constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr std::size_t kBlocksPerChunk = kBlake3ChunkLen / BLAKE3_BLOCK_LEN;
// Chunk chaining values computed per call of blake3_hash_many: enough for the
// widest SIMD form, small enough to stay in the stack.
constexpr std::size_t kChunkBatch = 64;

void store_words(const std::uint32_t words[8], std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
  }
}

// A chunk shorter than a whole one: its blocks one after the other.
ChainingValue partial_chunk_cv(std::span<const std::uint8_t> chunk, std::uint64_t counter) {
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  std::size_t blocks = (chunk.size() + BLAKE3_BLOCK_LEN - 1) / BLAKE3_BLOCK_LEN;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[BLAKE3_BLOCK_LEN] = {};
    std::size_t len = std::min<std::size_t>(BLAKE3_BLOCK_LEN, chunk.size() - b * BLAKE3_BLOCK_LEN);
    std::memcpy(block, chunk.data() + b * BLAKE3_BLOCK_LEN, len);
    std::uint8_t flags = (b == 0 ? kChunkStart : 0) | (b + 1 == blocks ? kChunkEnd : 0);
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(len), counter, flags);
  }
  ChainingValue out;
  store_words(cv, out.data());
  return out;
}

// Folds a level of chaining values into the next, pairing neighbours and
// carrying an odd last one up unchanged: this is the left-largest-power-of-two
// tree, level by level. `cvs` holds `n` values of 32 bytes; returns the new n.
std::size_t fold_level(std::uint8_t* cvs, std::size_t n) {
  std::size_t pairs = n / 2;
  const std::uint8_t* inputs[kChunkBatch];
  std::uint8_t out[kChunkBatch * 32];
  for (std::size_t done = 0; done < pairs;) {
    std::size_t batch = std::min(kChunkBatch, pairs - done);
    for (std::size_t i = 0; i < batch; ++i) inputs[i] = cvs + (done + i) * 64;
    blake3_hash_many(inputs, batch, 1, kIv, 0, false, kParent, 0, 0, out);
    // Pair p lands in slot p: earlier slots are already consumed.
    std::memcpy(cvs + done * 32, out, batch * 32);
    done += batch;
  }
  if (n % 2 == 1) std::memmove(cvs + pairs * 32, cvs + (n - 1) * 32, 32);
  return pairs + n % 2;
}

}  // namespace

ChainingValue subtree_chaining_value(std::span<const std::uint8_t> data,
                                     std::uint64_t first_chunk) {
  std::size_t whole = data.size() / kBlake3ChunkLen;
  std::size_t rest = data.size() % kBlake3ChunkLen;
  std::size_t chunks = whole + (rest ? 1 : 0);
  std::vector<std::uint8_t> cvs(chunks * 32);
  const std::uint8_t* inputs[kChunkBatch];
  for (std::size_t done = 0; done < whole;) {
    std::size_t batch = std::min(kChunkBatch, whole - done);
    for (std::size_t i = 0; i < batch; ++i) inputs[i] = data.data() + (done + i) * kBlake3ChunkLen;
    blake3_hash_many(inputs, batch, kBlocksPerChunk, kIv, first_chunk + done, true, 0, kChunkStart,
                     kChunkEnd, cvs.data() + done * 32);
    done += batch;
  }
  if (rest) {
    ChainingValue last =
        partial_chunk_cv(data.subspan(whole * kBlake3ChunkLen), first_chunk + whole);
    std::memcpy(cvs.data() + whole * 32, last.data(), 32);
  }
  std::size_t n = chunks;
  while (n > 1) n = fold_level(cvs.data(), n);
  ChainingValue out;
  std::memcpy(out.data(), cvs.data(), 32);
  return out;
}

Blake3Digest root_from_subtrees(std::span<const ChainingValue> subtrees) {
  std::vector<std::uint8_t> cvs(subtrees.size() * 32);
  for (std::size_t i = 0; i < subtrees.size(); ++i)
    std::memcpy(&cvs[i * 32], subtrees[i].data(), 32);
  std::size_t n = subtrees.size();
  while (n > 2) n = fold_level(cvs.data(), n);
  // The last parent is the root.
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  blake3_compress_in_place(cv, cvs.data(), BLAKE3_BLOCK_LEN, 0, kParent | kRoot);
  Blake3Digest out;
  store_words(cv, out.data());
  return out;
}

std::string to_hex(const Blake3Digest& digest) { return lower_hex(digest.data(), digest.size()); }

}  // namespace pelmo::quillet
