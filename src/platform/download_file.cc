#include "platform/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pelmo::platform {

Expected<int, int> open_download_file(const std::string& path, DownloadOpen mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == DownloadOpen::kAppend ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return unexpected(errno);
  return fd;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int close_download_file(int fd) { return ::close(fd) == 0 ? 0 : errno; }

std::optional<std::uint64_t> entry_length(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_entry(const std::string& path) { (void)::remove(path.c_str()); }

int rename_entry(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace pelmo::platform
