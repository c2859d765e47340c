#include "platform/moved_entry.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/unique_fd.h"

namespace pelmo::platform {

std::optional<EntryIdentity> entry_identity(const files::Folder& folder, const std::string& name) {
  UniqueFd fd(::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  return EntryIdentity::of(st);
}

int rename_without_replacing(const files::Folder& from_folder, const std::string& from,
                             const files::Folder& to_folder, const std::string& to) {
  if (::renameat2(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str(), RENAME_NOREPLACE) ==
      0)
    return 0;
  if (errno != EINVAL) return errno;
  // A file system that knows no such rename (NTFS through FUSE, network
  // shares): a look first, then the rename.
  if (to_folder.stat_entry(to)) return EEXIST;
  return ::renameat(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace pelmo::platform
