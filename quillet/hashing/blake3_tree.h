// BLAKE3 over a file split into subtrees that different threads hash.
//
// The library hashes one stream on one thread. Its tree lets us do better: a
// run of 2^k whole chunks that starts at a multiple of 2^k chunks is a node of
// the file's tree (and so is the run that ends the input, whatever its
// length), so threads compute the chaining values of such runs on their own
// and the root is built from them with the tree's rule: the left subtree holds
// the largest power of two of chunks below the total.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelmo::quillet {

inline constexpr std::size_t kBlake3ChunkLen = 1024;

using ChainingValue = std::array<std::uint8_t, 32>;
using Blake3Digest = std::array<std::uint8_t, 32>;

// The chaining value of the subtree over `data`, which begins at chunk
// `first_chunk` of the input. `data` is a power of two of whole chunks, or the
// last (non-empty) piece of the input; it is never the whole input.
ChainingValue subtree_chaining_value(std::span<const std::uint8_t> data, std::uint64_t first_chunk);

// The digest of an input made of `cvs.size()` (at least two) consecutive
// subtrees of equal power-of-two size, the last possibly shorter.
Blake3Digest root_from_subtrees(std::span<const ChainingValue> cvs);

std::string to_hex(const Blake3Digest& digest);

}  // namespace pelmo::quillet
