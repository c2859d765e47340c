#include "common/files/ownership.h"

#include <fcntl.h>

#include "common/base/unique_fd.h"

namespace pelmo::files {

bool modes_kept_at(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  if (writable_by_owner_only(st) || st.st_uid != ::geteuid()) return true;
  const mode_t original = st.st_mode & 07777;
  if (::fchmod(fd, original & ~(S_IWGRP | S_IWOTH)) != 0) return false;
  struct stat after {};
  bool took = ::fstat(fd, &after) == 0 && writable_by_owner_only(after);
  if (took) (void)::fchmod(fd, original);
  return took;
}

Ownership ownership_of_game_folder(int game_fd, const char* workspace_name) {
  UniqueFd workspace(
      ::openat(game_fd, workspace_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!workspace || ::fstat(workspace.get(), &st) != 0 || st.st_uid != ::geteuid())
    return Ownership(true);
  return Ownership(modes_kept_at(workspace.get()));
}

}  // namespace pelmo::files
