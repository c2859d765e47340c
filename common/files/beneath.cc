/*
 * Opens through openat2, and through openat once the kernel has answered ENOSYS, which is
 * remembered for the whole process.
 */
#include "common/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace pelmo::files {

namespace {
// Relaxed order is enough, as the flag guards no other data: a thread that misses it makes one
// more failing call.
std::atomic<bool> g_openat2_missing{false};
}  // namespace

int open_beneath(int root_fd, const std::string& relative, int flags) {
  const char* path = relative.empty() ? "." : relative.c_str();
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 refuses a non-zero mode when nothing is to be created.
    how.mode = (flags & O_CREAT) ? 0644 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      long fd = syscall(SYS_openat2, root_fd, path, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN means that a rename or mount change raced with the walk, so it is tried again.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS) return -1;
      g_openat2_missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
  for (;;) {
    int fd = openat(root_fd, path, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace pelmo::files
