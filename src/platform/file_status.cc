#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/unique_fd.h"

namespace pelmo::platform {

EntryKind entry_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return EntryKind::kUnreadable;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Expected<std::string, std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return unexpected(os_error_text(errno));
  return std::string(resolved.get());
}

Expected<std::vector<std::uint8_t>, BoundedReadFailure> read_regular_file_bounded(
    const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // for good. It changes nothing for a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return unexpected(BoundedReadFailure::kUnreadable);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return unexpected(BoundedReadFailure::kUnreadable);
  if (st.st_size < 0) return unexpected(BoundedReadFailure::kUnreadable);
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return unexpected(BoundedReadFailure::kTooLarge);
  // One byte past the limit tells a file that grew since fstat from one that
  // ends at the limit.
  const std::size_t most = limit + 1;
  std::vector<std::uint8_t> bytes(
      std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, most));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() == most) break;
      bytes.resize(std::min(most, bytes.size() * 2));
    }
    const std::size_t wanted = bytes.size() - filled;
    auto got = read_at(fd.get(), bytes.data() + filled, wanted, filled);
    if (!got) return unexpected(BoundedReadFailure::kUnreadable);
    filled += *got;
    if (*got < wanted) break;  // the end of the file
  }
  if (filled > limit) return unexpected(BoundedReadFailure::kTooLarge);
  bytes.resize(filled);
  return bytes;
}

}  // namespace pelmo::platform
