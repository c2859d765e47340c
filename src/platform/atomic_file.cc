#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/unique_fd.h"
#include "common/files/replace_file.h"

namespace pelmo::platform {

namespace {

Unexpected<std::string> os_error() { return unexpected(error_text(errno)); }

// A name no other writer picks: two saves of one document at once each get
// their own temporary file, and the last rename wins whole.
std::string temporary_name(const std::string& path) {
  std::uint32_t r = randombytes_random();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x", r);
  return path + suffix;
}

// Flushes and closes `fd` (always closed), renames `temp` over `path` and
// flushes the folder.
Expected<Unit, std::string> move_into_place(int fd, const std::string& temp,
                                            const std::string& path) {
  UniqueFd file(fd);
  if (::fsync(file.get()) != 0) return os_error();
  if (file.close() != 0) return os_error();
  if (auto renamed = files::rename_over(temp, path); !renamed) return renamed;
  // The rename itself reaches the disk only with the folder.
  files::sync_parent_folder(path);
  return Unit{};
}

}  // namespace

Expected<Unit, std::string> replace_file_atomically(const std::string& path,
                                                    std::string_view content, FileAccess access) {
  if (sodium_init() < 0) return unexpected(std::string("the random source is not available"));
  mode_t mode = access == FileAccess::kPrivate ? 0600 : 0666;
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = temporary_name(path);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && errno != EEXIST) return os_error();
  }
  if (raw < 0) return os_error();
  UniqueFd fd(raw);
  auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return unexpected(error_text(error));
  };
  // The umask may have removed bits, never added them; a private document
  // must be 0600 whatever the umask.
  if (access == FileAccess::kPrivate && ::fchmod(fd.get(), 0600) != 0) return abandon(errno);
  if (int error = write_all(fd.get(), content)) return abandon(error);
  if (auto moved = move_into_place(fd.release(), temp, path); !moved) {
    ::unlink(temp.c_str());
    return moved;
  }
  return Unit{};
}

StagedFile::StagedFile(std::string path, std::string temporary_path, int fd)
    : path_(std::move(path)), temporary_path_(std::move(temporary_path)), fd_(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_path_(std::move(other.temporary_path_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_path_.c_str());
}

Expected<StagedFile, std::string> StagedFile::create(std::string path, std::string temporary_path,
                                                     FileAccess access) {
  mode_t mode = access == FileAccess::kPrivate ? 0600 : 0666;
  int fd =
      ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return os_error();
  StagedFile file(std::move(path), std::move(temporary_path), fd);
  // An older temporary file keeps its mode through the truncation.
  if (::fchmod(fd, mode) != 0) return os_error();
  return file;
}

Expected<Unit, std::string> StagedFile::write(std::string_view data) {
  if (fd_ < 0) return unexpected(error_text(EBADF));
  if (int error = write_all(fd_, data)) return unexpected(error_text(error));
  return Unit{};
}

Expected<Unit, std::string> StagedFile::commit() {
  if (fd_ < 0) return unexpected(error_text(EBADF));
  auto moved = move_into_place(std::exchange(fd_, -1), temporary_path_, path_);
  if (moved) committed_ = true;
  return moved;
}

}  // namespace pelmo::platform
