/*
 * Wraps write, read and pread in loops that repeat a call interrupted by a signal and hand any
 * other errno back to the caller.
 */
#include "common/base/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace pelmo {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would otherwise be retried for ever.
    if (n == 0) return EIO;
    // After a short write only the remainder is offered again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(errno);
  }
}

Expected<std::size_t, int> read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    // Each pass resumes after the bytes already read, in the file and the buffer alike.
    ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno);
    }
    // End of file is no error; callers must compare the count with the size they asked for.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace pelmo
