/*
 * Works on entries relative to a folder's open descriptor, so an operation stays with the folder
 * that was opened even if its path is later renamed; the stored path only builds texts and the
 * paths shown to the fault hook. A folder from open_private also carries a guard, which descend
 * and remove_tree hand down and vouch_for applies to what they and the file openers open. Delete,
 * rename and copy first ask the process-wide hook, which can fail them before they touch the disk.
 * Results are mostly 0 or an error number.
 */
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

#include "common/base/error_text.h"
#include "common/base/text.h"
#include "common/files/beneath.h"
#include "common/files/client_files.h"
#include "common/files/replace_file.h"
#include "platform/local_data.h"

namespace pelmo::platform {

namespace {

std::mutex g_hook_mu;
FileFaultHook g_hook;  // guarded by g_hook_mu

int injected_fault(FileOperation op, const std::string& path) {
  // The hook is copied under the lock and called after its release, so a hook that calls
  // set_file_fault_hook does not deadlock.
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
    // The null offset makes sendfile advance the source's own position, so each call resumes where
    // the last stopped. One call moves at most 1 GiB: a 2.5 GiB file needs at least three, plus a
    // last one that returns 0 at the end.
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
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared again once
  // the entry proves to be a regular file.
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // After a failed fstat the zeroed st is no folder, so the error is EINVAL. errno is set only
    // after the reset, since closing may change it.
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
  // Taken after the mode change, the copy and the fsync, so the caller gets the finished file's
  // size and mode.
  if (error == 0 && made && ::fstat(out.get(), made) != 0) error = errno;
  // The first error wins; a failing close counts only when nothing failed before it.
  if (out.close() != 0 && error == 0) error = errno;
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

// The source is left with -1, which its destructor takes as nothing to close.
Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), guard_(other.guard_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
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

// Opens first and judges afterwards, through the descriptor. A refusal carries the error number
// for a failed system call, but 0 and the problem's text when the folder breaks the privacy rule.
Expected<Folder, FolderRefusal> Folder::open_private(const Folder& parent, const std::string& name,
                                                     bool create) {
  auto system = [](int error) { return unexpected(FolderRefusal{error, error_text(error)}); };
  // EEXIST is let through: a folder that was already there is judged below just like a new one.
  if (create && ::mkdirat(parent.fd_, name.c_str(), 0700) != 0 && errno != EEXIST)
    return system(errno);
  int fd = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first because stat_entry may overwrite errno.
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
  const files::Ownership ownership(true);
  // Bits that let others write are tolerated only for the user's own folder where modes_kept_at
  // says no; the guard then carries that on to whatever is opened below. In other cases
  // is_private_folder decides.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !ownership.writable_by_nobody_else(st) &&
      !files::modes_kept_at(fd)) {
    // Asked through the descriptor: what is judged is the folder opened here.
    folder.guard_ = ownership.with_modes_kept(false);
    return folder;
  }
  if (std::string problem; !is_private_folder(st, ownership, &problem))
    return unexpected(FolderRefusal{0, std::move(problem)});
  folder.guard_ = ownership;
  return folder;
}

// Judges an open descriptor rather than a name, so the entry checked is the one used. Without a
// guard anything passes.
int Folder::vouch_for(int fd) const {
  if (!guard_) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return guard_->private_to_user(st) ? 0 : kNotPrivateToUser;
}

std::string Folder::child_path(std::string_view name) const {
  std::string out = path_;
  // Adds a slash only when one is missing: "/data" and "a" give "/data/a", while "/" and "a" give
  // "/a".
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string Folder::entry_name(std::string_view name) const {
  return files::entry_name_at(fd_, name);
}

// The new path is built from the names descend_at reports, not from the pieces asked for. Without
// a guard the whole descent is one call.
Expected<Folder, int> Folder::descend(const std::vector<std::string>& pieces, bool create) const {
  std::string path = path_;
  auto add = [&path](const std::string& name) {
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  };
  if (!guard_) {
    std::vector<std::string> disk;
    auto fd = files::descend_at(fd_, pieces, create, files::Links::kRefuse, &disk);
    PELMO_TRY(fd);
    for (const std::string& name : disk) add(name);
    return Folder(fd->release(), std::move(path));
  }
  // Piece by piece, each folder vouched for before anything below it is
  // looked at.
  UniqueFd at;
  for (const std::string& piece : pieces) {
    std::vector<std::string> disk;
    // Starts at this folder, then at the one just vouched for: for "a", "b", b is looked up only
    // after a has passed.
    auto fd = files::descend_at(at ? at.get() : fd_, {piece}, create, files::Links::kRefuse, &disk);
    PELMO_TRY(fd);
    if (int refused = vouch_for(fd->get())) return unexpected(refused);
    at = std::move(fd).value();
    for (const std::string& name : disk) add(name);
  }
  // With no pieces the result is this same folder. It needs a duplicate, as two Folders owning one
  // descriptor would both close it.
  if (!at) at = UniqueFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (!at) return unexpected(errno);
  return Folder(at.release(), std::move(path), guard_);
}

// A link is described itself, not its target. On failure errno is left for the caller; remove_tree
// reads it.
std::optional<struct stat> Folder::stat_entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

int Folder::remove(const std::string& name) const {
  if (int fault = injected_fault(FileOperation::kDelete, child_path(name))) return fault;
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

// An existing file at the target is replaced in one step. The hook is shown the target path, not
// the source.
int Folder::rename_to(const std::string& from, const Folder& to_folder,
                      const std::string& to) const {
  if (int fault = injected_fault(FileOperation::kRename, to_folder.child_path(to))) return fault;
  return ::renameat(fd_, from.c_str(), to_folder.fd_, to.c_str()) == 0 ? 0 : errno;
}

// Unlike rename_to, this fails with EEXIST when the target name is taken, and it does not ask the
// fault hook.
int Folder::link_to(const std::string& from, const Folder& to_folder, const std::string& to) const {
  return ::linkat(fd_, from.c_str(), to_folder.fd_, to.c_str(), 0) == 0 ? 0 : errno;
}

int Folder::copy_to(const std::string& from, const Folder& to_folder, const std::string& to,
                    FileMode mode, struct stat* made) const {
  if (int fault = injected_fault(FileOperation::kCopy, to_folder.child_path(to))) return fault;
  // The source is opened and vouched for before copy_into removes the target, so a refused source
  // leaves the target as it was.
  auto in = open_regular(from);
  if (!in) return in.error();
  return copy_into(in->get(), to_folder.fd_, to.c_str(), mode, made);
}

// The source is a plain path outside this folder, so the guard is not applied to it.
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

// The type and guard checks follow the open and also cover a file just created by it. The mode
// matters only when the flags can create.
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

// Removes depth first and stops at the first error, leaving the rest in place. A missing entry
// counts as success. `failed` keeps the innermost path: if b inside a cannot be removed, it names
// a/b, as the outer call returns the error without overwriting it.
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
  int fd = files::open_beneath(fd_, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail(errno, child_path(name));
  // inner owns fd from here, so the returns below close it.
  Folder inner(fd, child_path(name), guard_);
  if (int refused = vouch_for(fd)) return fail(refused, inner.path());
  std::vector<std::string> names;
  {
    // The listing gets its own descriptor because closedir closes it, while inner still needs fd
    // for the removals.
    int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      int error = errno;
      if (listing >= 0) ::close(listing);
      return fail(error, inner.path());
    }
    // Names are gathered before anything is removed, so deletions cannot disturb the listing and
    // its stream is closed before the recursion.
    while (dirent* entry = ::readdir(dir)) {
      std::string_view n(entry->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
  }
  for (const std::string& n : names) {
    if (int error = inner.remove_tree(n, failed)) return error;
  }
  // Asked only once the contents are gone; entries that are not folders were asked about in
  // remove.
  if (int fault = injected_fault(FileOperation::kDelete, child_path(name)))
    return fail(fault, child_path(name));
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : fail(errno, child_path(name));
}

// Syncs the folder itself, which makes creations, renames and removals of its entries durable, not
// the contents of its files.
int Folder::sync() const { return ::fsync(fd_) == 0 ? 0 : errno; }

Expected<UniqueFd, int> open_regular_file(const std::string& path) {
  return open_regular_file_at(AT_FDCWD, path);
}

Expected<UniqueFd, int> open_regular_file_at(int dir_fd, const std::string& name) {
  UniqueFd fd = open_regular_at(dir_fd, name.c_str());
  if (!fd) return unexpected(errno);
  return fd;
}

}  // namespace pelmo::platform
