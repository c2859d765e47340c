#include "common/files/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/base/error_text.h"
#include "common/base/text.h"
#include "common/files/beneath.h"
#include "common/files/client_files.h"
#include "common/files/replace_file.h"

namespace pelmo::files {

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

// Opens the entry for reading only when it is a regular file; none, with
// errno, when it is not.
UniqueFd open_regular_at(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fd.reset();
    errno = error;
    return fd;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes everything from `source_fd` into a file made anew at `name`:
// whatever lay there (a leftover, a planted link, FIFO or hard link to
// another file) is removed first and the file is then created exclusively,
// so the bytes and the mode go only into a file of this call's own, and no
// open can wait on what someone put at the name. Losing the name to someone
// between the two steps fails with EEXIST.
int copy_into(int source_fd, int dir_fd, const char* name, FileMode mode = {},
              struct stat* made = nullptr) {
  if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return errno;
  UniqueFd out(::openat(
      dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode.bits));
  if (!out) return errno;
  struct stat st {};
  int error = ::fstat(out.get(), &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  // Exact bits past the umask. A file system without Unix modes refuses or
  // ignores the change; the file keeps the bits it was made with.
  if (error == 0 && mode.exact) (void)::fchmod(out.get(), mode.bits);
  if (error == 0) error = copy_descriptor(source_fd, out.get());
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && made && ::fstat(out.get(), made) != 0) error = errno;
  if (out.close() != 0 && error == 0) error = errno;
  return error;
}

// Whether accounts other than the folder's owner may write in it, for the
// folders on a game folder's way, by the one rule of ownership.h: a group
// bit counts only where the group holds somebody but the player.
bool open_to_others(const struct stat& st, const Ownership& ownership) {
  return !ownership.closed_to_others(st);
}

bool user_or_root(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// At most this many links on one path, as the kernel allows.
constexpr int kMaxLinks = 40;

// The pieces of a path, in order ("" for a leading "/": start at the root).
std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> pieces;
  if (path.starts_with('/')) pieces.emplace_back();
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) pieces.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string out;
  for (const std::string& n : names) out += "/" + n;
  return out;
}

// A folder on the way: its descriptor (O_PATH where it may be searched but
// not read) and its status.
struct Step {
  UniqueFd fd;
  struct stat st {};
};

Expected<Step, int> step_into(int at, const char* name) {
  Step step;
  step.fd = UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!step.fd && errno == EACCES)
    step.fd = UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!step.fd) return unexpected(errno);
  if (::fstat(step.fd.get(), &step.st) != 0) return unexpected(errno);
  return step;
}

// Whether the folder of the user's own that others may write keeps modes at
// all, asked through a descriptor it can be read by.
bool modes_kept_in_folder(int fd) {
  UniqueFd readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return !readable || modes_kept_at(readable.get());
}

}  // namespace

bool is_private_folder(const struct stat& st, std::string* error) {
  return is_private_folder(st, Ownership(), error);
}

bool is_private_folder(const struct stat& st, const Ownership& ownership, std::string* error) {
  auto set = [error](std::string text) {
    if (error) *error = std::move(text);
  };
  if (S_ISLNK(st.st_mode)) {
    set("the folder is a link");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    set(error_text(ENOTDIR));
    return false;
  }
  if (!ownership.writable_by_nobody_else(st)) {
    set("the folder belongs to another user or others may write to it");
    return false;
  }
  return true;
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
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), guard_(other.guard_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    guard_ = other.guard_;
  }
  return *this;
}

Expected<Folder, int> Folder::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  return Folder(fd, path);
}

Expected<Folder, int> Folder::adopt(int fd, std::string path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return unexpected(ENOTDIR);
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return Folder(fd, std::move(path));
}

Expected<Folder, PathRefusal> Folder::open_unchangeable(const std::string& path, bool create) {
  auto system = [](int error, bool at_end = false, bool creating = false) {
    PathRefusal refusal;
    refusal.error = error;
    refusal.at_end = at_end;
    refusal.creating = creating;
    return unexpected(std::move(refusal));
  };
  // The player's group of one, looked up for this walk.
  const Ownership ownership(true);
  std::vector<std::string> pending = path_pieces(path);
  if (pending.empty()) return system(ENOENT);
  if (!pending.front().empty()) {
    // Relative: below the working folder, whose own path is judged too.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return system(errno);
    std::vector<std::string> lead = path_pieces(cwd);
    std::free(cwd);
    pending.insert(pending.begin(), lead.begin(), lead.end());
  }
  std::reverse(pending.begin(), pending.end());  // taken from the back
  std::vector<Step> way;                         // the root, then each folder entered
  std::vector<std::string> names;                // the names entered, for the path
  int links = 0;
  auto to_root = [&]() -> int {
    way.clear();
    names.clear();
    auto root = step_into(AT_FDCWD, "/");
    if (!root) return root.error();
    way.push_back(std::move(root).value());
    return 0;
  };
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty()) {
      if (int error = to_root()) return system(error);
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      if (way.size() > 1) {
        way.pop_back();
        names.pop_back();
      }
      continue;
    }
    const Step& here = way.back();
    const std::string here_path = joined(names);
    // Whoever may change this folder's entries decides what the name names.
    auto refuse = [&](PathRefusal::Why why) {
      PathRefusal refusal;
      refusal.folder = here_path;
      refusal.why = why;
      return unexpected(std::move(refusal));
    };
    if (!user_or_root(here.st.st_uid)) return refuse(PathRefusal::Why::kOwnedByOther);
    struct stat entry {};
    bool present = ::fstatat(here.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) return system(errno);
    if (open_to_others(here.st, ownership) &&
        !(here.st.st_uid == ::geteuid() && !modes_kept_in_folder(here.fd.get()))) {
      if (!(here.st.st_mode & S_ISVTX)) return refuse(PathRefusal::Why::kNotSticky);
      if (present && !user_or_root(entry.st_uid)) return refuse(PathRefusal::Why::kEntryOfOther);
    }
    const bool last = pending.empty();
    if (!present) {
      if (!create) return system(ENOENT, last);
      if (::mkdirat(here.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return system(errno, last, /*creating=*/true);
      // Made by the user in a folder that passed: it is judged as it is.
      if (::fstatat(here.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return system(errno, last, true);
    }
    if (S_ISLNK(entry.st_mode)) {
      if (++links > kMaxLinks) return system(ELOOP);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(here.fd.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return system(errno);
      target.resize(static_cast<std::size_t>(n));
      std::vector<std::string> more = path_pieces(target);
      pending.insert(pending.end(), more.rbegin(), more.rend());
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) return system(ENOTDIR, last);
    auto next = step_into(here.fd.get(), name.c_str());
    if (!next) return system(next.error(), last);
    // What was judged at the name is what was entered.
    if (next->st.st_dev != entry.st_dev || next->st.st_ino != entry.st_ino) return system(EAGAIN);
    way.push_back(std::move(next).value());
    names.push_back(std::move(name));
  }
  if (way.empty()) return system(ENOENT);
  Step& game = way.back();
  // The folder itself is opened to be read: one entered for search only is
  // reopened, and refuses as the system does.
  int fd = ::openat(game.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system(errno, true);
  return Folder(fd, joined(names));
}

Expected<Folder, FolderRefusal> Folder::open_private(const Folder& parent, const std::string& name,
                                                     bool create) {
  auto system = [](int error) { return unexpected(FolderRefusal{error, error_text(error)}); };
  if (create && ::mkdirat(parent.fd_, name.c_str(), 0700) != 0 && errno != EEXIST)
    return system(errno);
  int fd = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A link or a file in its place is judged as the rule judges it.
    if (auto st = parent.stat_entry(name)) {
      if (std::string problem; !is_private_folder(*st, &problem))
        return unexpected(FolderRefusal{0, std::move(problem)});
    }
    return system(error);
  }
  Folder folder(fd, parent.child_path(name));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system(errno);
  const Ownership ownership(true);
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !ownership.writable_by_nobody_else(st) &&
      !modes_kept_at(fd)) {
    // Asked through the descriptor: what is judged is the folder opened here.
    folder.guard_ = ownership.with_modes_kept(false);
    return folder;
  }
  if (std::string problem; !is_private_folder(st, ownership, &problem))
    return unexpected(FolderRefusal{0, std::move(problem)});
  folder.guard_ = ownership;
  return folder;
}

int Folder::vouch_for(int fd) const {
  if (!guard_) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return guard_->private_to_user(st) ? 0 : kNotPrivateToUser;
}

std::string Folder::child_path(std::string_view name) const {
  std::string out = path_;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string Folder::entry_name(std::string_view name) const { return entry_name_at(fd_, name); }

Expected<Folder, int> Folder::descend(const std::vector<std::string>& pieces, bool create) const {
  std::string path = path_;
  auto add = [&path](const std::string& name) {
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  };
  if (!guard_) {
    std::vector<std::string> disk;
    auto fd = descend_at(fd_, pieces, create, Links::kRefuse, &disk);
    PELMO_TRY(fd);
    for (const std::string& name : disk) add(name);
    return Folder(fd->release(), std::move(path));
  }
  // Piece by piece, each folder vouched for before anything below it is
  // looked at.
  UniqueFd at;
  for (const std::string& piece : pieces) {
    std::vector<std::string> disk;
    auto fd = descend_at(at ? at.get() : fd_, {piece}, create, Links::kRefuse, &disk);
    PELMO_TRY(fd);
    if (int refused = vouch_for(fd->get())) return unexpected(refused);
    at = std::move(fd).value();
    for (const std::string& name : disk) add(name);
  }
  if (!at) at = UniqueFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (!at) return unexpected(errno);
  return Folder(at.release(), std::move(path), guard_);
}

Expected<std::vector<std::string>, int> Folder::entries() const {
  int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!dir) {
    int error = errno;
    if (listing >= 0) ::close(listing);
    return unexpected(error);
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view n(entry->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

std::optional<struct stat> Folder::stat_entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

int Folder::remove(const std::string& name) const {
  if (int fault = injected_fault(FileOperation::kDelete, child_path(name))) return fault;
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::rename_to(const std::string& from, const Folder& to_folder,
                      const std::string& to) const {
  if (int fault = injected_fault(FileOperation::kRename, to_folder.child_path(to))) return fault;
  return ::renameat(fd_, from.c_str(), to_folder.fd_, to.c_str()) == 0 ? 0 : errno;
}

int Folder::link_to(const std::string& from, const Folder& to_folder, const std::string& to) const {
  return ::linkat(fd_, from.c_str(), to_folder.fd_, to.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::copy_to(const std::string& from, const Folder& to_folder, const std::string& to,
                    FileMode mode, struct stat* made) const {
  if (int fault = injected_fault(FileOperation::kCopy, to_folder.child_path(to))) return fault;
  auto in = open_regular(from);
  if (!in) return in.error();
  return copy_into(in->get(), to_folder.fd_, to.c_str(), mode, made);
}

int Folder::copy_in(const std::string& source, const std::string& to, FileMode mode) const {
  if (int fault = injected_fault(FileOperation::kCopy, child_path(to))) return fault;
  UniqueFd in = open_regular_at(AT_FDCWD, source.c_str());
  if (!in) return errno;
  return copy_into(in.get(), fd_, to.c_str(), mode);
}

Expected<UniqueFd, int> Folder::open_regular(const std::string& name) const {
  UniqueFd fd = open_regular_at(fd_, name.c_str());
  if (!fd) return unexpected(errno);
  if (int refused = vouch_for(fd.get())) return unexpected(refused);
  return fd;
}

Expected<UniqueFd, int> Folder::open_file(const std::string& name, int flags, mode_t mode) const {
  UniqueFd fd(
      ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (!fd) return unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (int refused = vouch_for(fd.get())) return unexpected(refused);
  return fd;
}

int Folder::remove_tree(const std::string& name, std::string* failed) const {
  auto fail = [&](int error, std::string path) {
    if (failed) *failed = std::move(path);
    return error;
  };
  auto st = stat_entry(name);
  if (!st) return errno == ENOENT ? 0 : fail(errno, child_path(name));
  if (!S_ISDIR(st->st_mode)) {
    int error = remove(name);
    return error == 0 ? 0 : fail(error, child_path(name));
  }
  int fd = open_beneath(fd_, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail(errno, child_path(name));
  Folder inner(fd, child_path(name), guard_);
  if (int refused = vouch_for(fd)) return fail(refused, inner.path());
  auto names = inner.entries();
  if (!names) return fail(names.error(), inner.path());
  for (const std::string& n : *names) {
    if (int error = inner.remove_tree(n, failed)) return error;
  }
  if (int fault = injected_fault(FileOperation::kDelete, child_path(name)))
    return fail(fault, child_path(name));
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : fail(errno, child_path(name));
}

int Folder::sync() const { return ::fsync(fd_) == 0 ? 0 : errno; }

Expected<UniqueFd, int> open_regular_file(const std::string& path) {
  return open_regular_file_at(AT_FDCWD, path);
}

Expected<UniqueFd, int> open_regular_file_at(int dir_fd, const std::string& name) {
  UniqueFd fd = open_regular_at(dir_fd, name.c_str());
  if (!fd) return unexpected(errno);
  return fd;
}

}  // namespace pelmo::files
