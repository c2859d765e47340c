/*
 * Reads, writes and replaces whole files, checking type and modes on the open descriptor, so that
 * a check and the transfer after it concern the same file even if the name changes hands. The path
 * forms of read, write, remove and replace pass AT_FDCWD to their folder-relative forms. Both
 * writers end in write_and_close, and replace_through_at writes a new temporary file before it
 * renames it over the target. Failures come back as values, but those of flushing and of
 * tightening modes are dropped.
 */
#include "common/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/unique_fd.h"
#include "common/base/utf8.h"
#include "common/files/ownership.h"

namespace pelmo::files {

namespace {

// The failure for a descriptor that is not a regular file, none for one
// that is.
std::optional<std::string> not_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return error_text(EISDIR);
  return std::string("not a regular file");
}

}  // namespace

Expected<std::string, std::string> read_text_file(const std::string& path, Links links,
                                                  FileWriters* writers) {
  return read_text_file_at(AT_FDCWD, path, links, writers);
}

Expected<std::string, std::string> read_text_file_at(int dir_fd, const std::string& name,
                                                     Links links, FileWriters* writers) {
  // O_NOCTTY keeps a terminal at this name from becoming the controlling one; the file type is
  // judged after the open, in read_text_from.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  UniqueFd file(::openat(dir_fd, name.c_str(), flags));
  if (file.get() < 0) return unexpected(error_text(errno));
  if (writers) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return unexpected(error_text(errno));
    // A default Ownership has no private group, so a user's own file of mode 0664 gives false
    // whatever its group, and one of mode 0644 gives true.
    writers->user_only = S_ISREG(st.st_mode) && Ownership().writable_by_nobody_else(st);
  }
  return read_text_from(file.get());
}

Expected<std::string, std::string> read_text_from(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(error_text(errno));
  if (auto refused = not_regular(st)) return unexpected(std::move(*refused));
  std::string text;
  // The size only guides the reservation: the loop reads until it gets zero bytes, so a file that
  // grows meanwhile or reports size 0 is still read to its end.
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) return unexpected(error_text(n.error()));
    if (*n == 0) break;
    text.append(buf, *n);
  }
  // Checked on the joined text, since a multi-byte character may be split between two 64 KiB
  // reads.
  if (!utf8_valid(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

namespace {

// A document written here is one that nobody but its owner may change,
// whatever the umask lets through (a player's 002 in a shared group folder):
// the launcher trusts a document of its workspace only then. The read bits
// stay as the mode and the umask make them. Where a change of modes does
// not take (a file system that keeps none, a file of another owner's), the
// file is left as it is.
void keep_writes_to_owner(int fd, const struct stat& st) {
  // The mask 07777 drops the file type bits from st_mode; a mode of 0664 becomes 0644.
  if (!writable_by_owner_only(st)) (void)::fchmod(fd, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
}

Expected<Unit, std::string> write_and_close(UniqueFd& file, std::string_view content, bool sync) {
  if (int error = write_all(file.get(), content)) return unexpected(error_text(error));
  if (sync) (void)::fsync(file.get());
  // Closed by hand rather than by the destructor because some file systems, NFS among them, report
  // a failed write only at close.
  if (file.close() != 0) return unexpected(error_text(errno));
  return Unit{};
}

}  // namespace

Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content,
                                             bool sync, unsigned mode) {
  return write_whole_file_at(AT_FDCWD, path, content, sync, mode);
}

Expected<Unit, std::string> write_whole_file_at(int dir_fd, const std::string& name,
                                                std::string_view content, bool sync,
                                                unsigned mode) {
  // Truncated only once it is known to be a regular file.
  UniqueFd file(::openat(dir_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         static_cast<mode_t>(mode)));
  if (file.get() < 0) return unexpected(error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return unexpected(error_text(errno));
  if (auto refused = not_regular(st)) return unexpected(std::move(*refused));
  // Done before any content is written, so that where the change takes, the group and others can
  // no longer open the file for writing while it is filled.
  keep_writes_to_owner(file.get(), st);
  // The file is emptied in place: a write that fails after this leaves it short, which
  // replace_through avoids by filling another file first.
  if (::ftruncate(file.get(), 0) != 0) return unexpected(error_text(errno));
  return write_and_close(file, content, sync);
}

Expected<Unit, std::string> write_new_file(const std::string& path, std::string_view content,
                                           bool sync, unsigned mode) {
  return write_new_file_at(AT_FDCWD, path, content, sync, mode);
}

Expected<Unit, std::string> write_new_file_at(int dir_fd, const std::string& name,
                                              std::string_view content, bool sync, unsigned mode) {
  // O_EXCL below needs a free name, so ENOENT is as good as a removal. With flags 0 a folder is
  // not removed, and the call fails there.
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    return unexpected(error_text(errno));
  UniqueFd file(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
  if (file.get() < 0) return unexpected(error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return unexpected(error_text(errno));
  keep_writes_to_owner(file.get(), st);
  return write_and_close(file, content, sync);
}

Expected<Unit, std::string> remove_file(const std::string& path) {
  return remove_file_at(AT_FDCWD, path);
}

Expected<Unit, std::string> remove_file_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return unexpected(error_text(errno));
  return Unit{};
}

Expected<Unit, std::string> rename_over(const std::string& from, const std::string& to) {
  // Both paths must lie on one file system, as rename does not copy between two.
  if (std::rename(from.c_str(), to.c_str()) != 0) return unexpected(error_text(errno));
  return Unit{};
}

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // The root keeps its slash: "/a" gives "/", where the substr below would give an empty string;
  // "a/b" gives "a".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_parent_folder(const std::string& path) {
  std::string folder = parent_folder(path);
  // A bare file name has an empty folder part, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Expected<Unit, ReplaceFailure> replace_through(const std::string& target,
                                               const std::string& temporary,
                                               std::string_view content, bool sync) {
  auto replaced = replace_through_at(AT_FDCWD, target, temporary, content, sync);
  // Flushed by path here because replace_through_at was given AT_FDCWD, which is no open
  // descriptor that fsync could take.
  if (replaced && sync) sync_parent_folder(target);
  return replaced;
}

Expected<Unit, ReplaceFailure> replace_through_at(int dir_fd, const std::string& target,
                                                  const std::string& temporary,
                                                  std::string_view content, bool sync) {
  // With sync the content is flushed before the rename; in the other order a crash could leave the
  // target name on a file whose data never reached the disk.
  if (auto written = write_new_file_at(dir_fd, temporary, content, sync); !written) {
    return unexpected(ReplaceFailure{ReplaceStage::kWrite, written.error()});
  }
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, target.c_str()) != 0) {
    return unexpected(ReplaceFailure{ReplaceStage::kRename, error_text(errno)});
  }
  if (sync && dir_fd != AT_FDCWD) (void)::fsync(dir_fd);
  return Unit{};
}

std::string with_extension(const std::string& path, std::string_view extension) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name(path.data() + name_start, path.size() - name_start);
  // Searched in the last component only, so the dot in "a.b/c" is no extension and "tmp" gives
  // "a.b/c.tmp". The name ".." needs its own test below, as its last dot is at 1, not 0.
  std::size_t dot = name.find_last_of('.');
  std::string out;
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    out = path;
  } else {
    // The dot counts from the start of the name: for "a/b.json" name_start is 2 and dot is 1, so
    // the first 3 characters, "a/b", are kept.
    out = path.substr(0, name_start + dot);
  }
  out += '.';
  out += extension;
  return out;
}

}  // namespace pelmo::files
