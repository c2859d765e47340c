// The BLAKE3 digest of one client file, as lower-case hex.
//
// Three modes give the same digest: buffered (one sequential pass), mapped
// and mapped-parallel. The two "mapped" modes hash exactly the length the file
// had when it was opened, as a memory map would, but read it with large
// positional reads into reused buffers: faster here than a map, and a file
// that another process truncates meanwhile gives an error instead of killing
// the hasher with SIGBUS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/expected.h"
#include "quillet/filesystem/client_file.h"

namespace pelmo::quillet {

enum class HashMode : std::uint8_t { kBuffered = 0, kMapped = 1, kMappedParallel = 2 };

inline constexpr std::uint64_t kMappedThreshold = 8ull << 20;
inline constexpr std::uint64_t kParallelThreshold = 64ull << 20;

// Errors: "Failed to open '<path>': ..." and "Failed to read '<path>': ..."
// when buffered, "Failed to hash '<path>': ..." in the mapped modes.
Expected<std::string, std::string> hash_file(const ClientFile& file, HashMode mode);

// The mode for a file of `size` bytes on a machine with `processors`.
HashMode hash_mode_for(std::uint64_t size, std::optional<unsigned> processors);

// Chooses the mode from the inventory's size and the processor count, and
// hashes. Mapped-parallel spreads over the pool that runs the caller.
Expected<std::string, std::string> select_hash_strategy(const ClientFile& file, std::uint64_t size);

}  // namespace pelmo::quillet
