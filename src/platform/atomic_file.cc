#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <sodium.h>

#include "models/json/utf8.h"
#include "platform/unique_fd.h"

namespace pelmo::platform {

namespace {

std::string os_error_text(int error) { return std::generic_category().message(error); }

Unexpected<std::string> os_error() { return unexpected(os_error_text(errno)); }


bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name no other writer picks: two saves of one document at once each get
// their own temporary file, and the last rename wins whole.
std::string temporary_name(const std::string& path) {
  std::uint32_t r = randombytes_random();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x", r);
  return path + suffix;
}

// Flushes and closes `fd` (always closed), renames `temp` over `path` and
// flushes the folder; 0, or the error number of the step that failed.
int move_into_place(int fd, const std::string& temp, const std::string& path) {
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return errno;
  if (::rename(temp.c_str(), path.c_str()) != 0) return errno;
  // The rename itself reaches the disk only with the folder; the file is
  // already in place, so a folder that cannot be flushed is not a failure.
  UniqueFd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
  return 0;
}

}  // namespace

Expected<Unit, std::string> replace_file_atomically(const std::string& path, std::string_view content,
                                                    FileAccess access) {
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
    return unexpected(os_error_text(error));
  };
  // The umask may have removed bits, never added them; a private document
  // must be 0600 whatever the umask.
  if (access == FileAccess::kPrivate && ::fchmod(fd.get(), 0600) != 0) return abandon(errno);
  if (!write_all(fd.get(), content)) return abandon(errno);
  if (int error = move_into_place(fd.release(), temp, path); error != 0) return abandon(error);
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
  int fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return os_error();
  StagedFile file(std::move(path), std::move(temporary_path), fd);
  // An older temporary file keeps its mode through the truncation.
  if (::fchmod(fd, mode) != 0) return os_error();
  return file;
}

Expected<Unit, std::string> StagedFile::write(std::string_view data) {
  if (fd_ < 0) return unexpected(os_error_text(EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    if (n == 0) return unexpected(os_error_text(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Expected<Unit, std::string> StagedFile::commit() {
  if (fd_ < 0) return unexpected(os_error_text(EBADF));
  int error = move_into_place(fd_, temporary_path_, path_);
  fd_ = -1;
  if (error != 0) return unexpected(os_error_text(error));
  committed_ = true;
  return Unit{};
}

Expected<std::string, std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error();
  std::string text;
  char buf[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!json::utf8_valid(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Expected<Unit, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_error();
  return Unit{};
}

}  // namespace pelmo::platform
