#include "platform/client_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "shared/beneath.h"
#include "text.h"

namespace pelmo::platform {

namespace {

std::mutex g_hook_mu;
FileFaultHook g_hook;  // guarded by g_hook_mu

int injected_fault(FileOperation op, const std::string& path) {
  FileFaultHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  return hook ? hook(op, path) : 0;
}

// Copies everything from one descriptor to the other, in the kernel.
int copy_descriptor(int from, int to) {
  for (;;) {
    ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
  }
}

// Opens the entry for reading only when it is a regular file.
int open_regular_at(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int copy_into(int source_fd, int dir_fd, const char* name, FileMode mode = {}) {
  int out = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode.bits);
  if (out < 0) return errno;
  // A file that was there already keeps its bits unless they are given.
  int error = mode.exact && ::fchmod(out, mode.bits) != 0 ? errno : 0;
  if (error == 0) error = copy_descriptor(source_fd, out);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

Expected<std::string, int> final_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_access_denied(int error) { return error == EACCES || error == EPERM; }

void set_file_fault_hook(FileFaultHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Expected<Folder, int> Folder::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return Folder(fd, path);
}

std::string Folder::child_path(std::string_view name) const {
  std::string out = path_;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string Folder::entry_name(std::string_view name) const {
  std::string exact(name);
  struct stat st{};
  if (::fstatat(fd_, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return exact;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return exact;
  }
  std::optional<std::string> best;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (ascii_equal_ignoring_case(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(dir);
  return best ? *best : exact;
}

Expected<Folder, int> Folder::descend(const std::vector<std::string>& pieces, bool create) const {
  int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return unexpected(errno);
  Folder current(dup, path_);
  for (const std::string& wanted : pieces) {
    std::string name = current.entry_name(wanted);
    int fd = files::open_beneath(current.fd_, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.fd_, name.c_str(), 0755) != 0 && errno != EEXIST) return unexpected(errno);
      fd = files::open_beneath(current.fd_, name, O_RDONLY | O_DIRECTORY);
    }
    if (fd < 0) {
      int error = errno;
      // Refused as a link, whatever the system said about opening it.
      auto st = current.stat_entry(name);
      if (st && S_ISLNK(st->st_mode)) error = ELOOP;
      return unexpected(error);
    }
    current = Folder(fd, current.child_path(name));
  }
  return current;
}

std::optional<struct stat> Folder::stat_entry(const std::string& name) const {
  struct stat st{};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

int Folder::make_writable(const std::string& name) const {
  auto st = stat_entry(name);
  if (!st) return errno;
  if (!S_ISREG(st->st_mode) || (st->st_mode & S_IWUSR)) return 0;
  if (::fchmodat(fd_, name.c_str(), (st->st_mode & 07777) | S_IWUSR, 0) != 0) return errno;
  return 0;
}

int Folder::remove(const std::string& name) const {
  if (int fault = injected_fault(FileOperation::kDelete, child_path(name))) return fault;
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::rename_to(const std::string& from, const Folder& to_folder, const std::string& to) const {
  if (int fault = injected_fault(FileOperation::kRename, to_folder.child_path(to))) return fault;
  return ::renameat(fd_, from.c_str(), to_folder.fd_, to.c_str()) == 0 ? 0 : errno;
}

int Folder::link_to(const std::string& from, const Folder& to_folder, const std::string& to) const {
  return ::linkat(fd_, from.c_str(), to_folder.fd_, to.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::copy_to(const std::string& from, const Folder& to_folder, const std::string& to) const {
  if (int fault = injected_fault(FileOperation::kCopy, to_folder.child_path(to))) return fault;
  int in = open_regular_at(fd_, from.c_str());
  if (in < 0) return errno;
  int error = copy_into(in, to_folder.fd_, to.c_str());
  ::close(in);
  return error;
}

int Folder::copy_in(const std::string& source, const std::string& to, FileMode mode) const {
  if (int fault = injected_fault(FileOperation::kCopy, child_path(to))) return fault;
  int in = open_regular_at(AT_FDCWD, source.c_str());
  if (in < 0) return errno;
  int error = copy_into(in, fd_, to.c_str(), mode);
  ::close(in);
  return error;
}

int make_path_writable(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return 0;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
}

int Folder::sync() const { return ::fsync(fd_) == 0 ? 0 : errno; }

int copy_file(const std::string& source, const std::string& destination) {
  if (int fault = injected_fault(FileOperation::kCopy, destination)) return fault;
  int in = open_regular_at(AT_FDCWD, source.c_str());
  if (in < 0) return errno;
  int error = copy_into(in, AT_FDCWD, destination.c_str());
  ::close(in);
  return error;
}

Expected<int, int> open_regular_file(const std::string& path) {
  int fd = open_regular_at(AT_FDCWD, path.c_str());
  if (fd < 0) return unexpected(errno);
  return fd;
}

}  // namespace pelmo::platform
