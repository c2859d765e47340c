// Reading and writing through a descriptor: the system's calls may be
// interrupted, and take or give fewer bytes than asked; every caller that
// writes a whole buffer, reads a stretch of a file or reads on to its end
// goes through here. Errors are error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo {

// Writes every byte of `data`, retrying short and interrupted writes; 0, or
// the error number (EIO for a write that took none).
[[nodiscard]] int write_all(int fd, std::string_view data);

// One read of at most `size` bytes, retried when interrupted: the count
// read, 0 at the end of the file.
Expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size);

// Fills `buffer` with `size` bytes of the file from `offset`, retrying short
// and interrupted reads; the count read, short only at the end of the file.
// The descriptor's own position is left where it was.
Expected<std::size_t, int> read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace pelmo
