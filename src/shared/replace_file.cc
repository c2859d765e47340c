/*
 * Reads whole text files, and writes files so that a target can be changed by a rename rather than
 * in place. replace_through joins the steps: write_whole_file fills the temporary, rename_over
 * moves it onto the target and, when asked, sync_parent_folder flushes the folder that records the
 * new name. Failures travel as the system's error text, so errno is saved before a later call can
 * change it.
 */
#include "shared/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include "models/json/utf8.h"

namespace pelmo::files {

std::string error_text(int error) { return std::generic_category().message(error); }

Expected<std::string, std::string> read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(error_text(errno));
  std::string text;
  struct stat st{};
  // The size is only a hint for the reservation; the loop reads to the end of the file whatever
  // fstat said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return unexpected(error_text(error));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, because one character may straddle two 64 KiB reads.
  if (!json::utf8_valid(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Carries on after short writes: when 4 of 10 bytes are accepted, the next call gets the other 6.
// On false, errno holds the reason, which write_whole_file reads straight away.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that accepts nothing would otherwise be retried for ever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content, bool sync,
                                             unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return unexpected(error_text(errno));
  if (!write_all(fd, content)) {
    int error = errno;
    ::close(fd);
    return unexpected(error_text(error));
  }
  if (sync) (void)::fsync(fd);
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return unexpected(error_text(errno));
  return Unit{};
}

Expected<Unit, std::string> rename_over(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return unexpected(error_text(errno));
  return Unit{};
}

// "a.txt" gives "", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
std::string parent_folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_parent_folder(const std::string& path) {
  std::string folder = parent_folder(path);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The temporary must lie on the target's file system, or the rename fails. A failure at either
// stage leaves the target as it was, and the stage tells which step stopped.
Expected<Unit, ReplaceFailure> replace_through(const std::string& target, const std::string& temporary,
                                               std::string_view content, bool sync) {
  if (auto written = write_whole_file(temporary, content, sync); !written) {
    return unexpected(ReplaceFailure{ReplaceStage::kWrite, written.error()});
  }
  if (auto renamed = rename_over(temporary, target); !renamed) {
    return unexpected(ReplaceFailure{ReplaceStage::kRename, renamed.error()});
  }
  // Comes after the rename, since it is the folder's changed entry that has to reach the disk.
  if (sync) sync_parent_folder(target);
  return Unit{};
}

// Replaces the file name's last extension or adds one. With "tmp", "/d/plan.json" gives
// "/d/plan.tmp", "/v1.2/data" gives "/v1.2/data.tmp" because dots in folders do not count, and
// ".env" gives ".env.tmp" because a leading dot starts no extension.
std::string with_extension(const std::string& path, std::string_view extension) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name(path.data() + name_start, path.size() - name_start);
  std::size_t dot = name.find_last_of('.');
  std::string out;
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    out = path;
  } else {
    out = path.substr(0, name_start + dot);
  }
  out += '.';
  out += extension;
  return out;
}

}  // namespace pelmo::files
