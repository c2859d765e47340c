/*
 * Works out from the account database whether a group belongs to one user alone, and by a trial
 * change whether a file system honours permission bits. ownership_of_game_folder joins the two: it
 * opens the workspace, hands its descriptor to modes_kept_at, and the Ownership built from the
 * answer looks up the private group in its constructor. The account walk uses a process-wide
 * position, so it runs under one mutex from setpwent to endpwent.
 */
#include "common/files/ownership.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/unique_fd.h"

namespace pelmo::files {

namespace {

// The account database is walked through one shared position (setpwent,
// getpwent_r): two walks at once would each see part of it.
std::mutex g_account_walk_mu;

// Calls `lookup(buffer, size)` with a buffer grown while it answers ERANGE;
// its answer otherwise.
template <class Lookup>
int with_buffer(std::vector<char>& buffer, Lookup lookup) {
  for (;;) {
    int error = lookup(buffer.data(), buffer.size());
    // Doubling from 16384 reaches the 1 << 24 cap after ten steps; an ERANGE there goes back to
    // the caller as a failure.
    if (error != ERANGE || buffer.size() >= (1u << 24)) return error;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<gid_t> private_group_of(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd account {};
  struct passwd* found = nullptr;
  if (with_buffer(buffer,
                  [&](char* b, std::size_t n) {
                    return ::getpwuid_r(user, &account, b, n, &found);
                  }) != 0 ||
      found == nullptr)
    return std::nullopt;
  const gid_t group = account.pw_gid;
  // Copied out because pw_name points into the buffer, which the group lookup below reuses and may
  // reallocate.
  const std::string name = account.pw_name;

  struct group entry {};
  struct group* group_found = nullptr;
  if (with_buffer(buffer,
                  [&](char* b, std::size_t n) {
                    return ::getgrgid_r(group, &entry, b, n, &group_found);
                  }) != 0 ||
      group_found == nullptr)
    return std::nullopt;
  for (char** member = entry.gr_mem; member && *member; ++member)
    if (name != *member) return std::nullopt;

  // An account whose primary group it is does not show in its member list.
  std::lock_guard lock(g_account_walk_mu);
  ::setpwent();
  bool alone = true;
  for (;;) {
    struct passwd other {};
    struct passwd* next = nullptr;
    int error = with_buffer(
        buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&other, b, n, &next); });
    if (error == ENOENT || (error == 0 && next == nullptr)) break;
    // The error is tested first, so next is not null when it is read; another name with the same
    // uid still counts as the same user.
    if (error != 0 || (next->pw_gid == group && next->pw_uid != user)) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  if (!alone) return std::nullopt;
  return group;
}

bool modes_kept_at(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  if (writable_by_owner_only(st) || st.st_uid != ::geteuid()) return true;
  const mode_t original = st.st_mode & 07777;
  if (::fchmod(fd, original & ~(S_IWGRP | S_IWOTH)) != 0) return false;
  struct stat after {};
  // Read back because a successful fchmod alone does not show that the bits changed: a 0775 folder
  // has to show 0755 here before 0775 is restored.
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
