/*
 * Turns a client path into the entry that lies on disk, going down folder by folder through open
 * descriptors. entry_name_at settles the spelling of one piece, descend_at applies it to each
 * folder in turn, and locate_client_file_at applies it to the last piece too. find_regular_file_at
 * then checks that the result is a regular file.
 */
#include "common/files/client_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/text.h"
#include "common/files/beneath.h"

namespace pelmo::files {

std::string entry_name_at(int dir_fd, std::string_view wanted) {
  std::string exact(wanted);
  struct stat st {};
  // The status is taken without following links, so a link of the exact spelling counts as a match
  // even when its target is gone.
  if (::fstatat(dir_fd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // Opens the folder anew, because closedir closes the descriptor it was given and a duplicate
  // would share its reading position with dir_fd.
  int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return exact;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return exact;
  }
  std::optional<std::string> lowest;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    // readdir gives no fixed order, so the lowest name is kept. For "ruvo.bin" beside "RUVo.bin"
    // and "RUVO.bin", the latter wins, as 'O' (4F) sorts before 'o' (6F).
    if (ascii_equal_ignoring_case(candidate, wanted) && (!lowest || candidate < *lowest)) {
      lowest = std::string(candidate);
    }
  }
  ::closedir(dir);
  return lowest ? *lowest : exact;
}

Expected<UniqueFd, int> descend_at(int dir_fd, const std::vector<std::string>& pieces, bool create,
                                   Links links, std::vector<std::string>* disk) {
  // Works on a duplicate, so dir_fd stays open and the caller's own. With no pieces, the duplicate
  // is the result.
  UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) return unexpected(errno);
  const bool refuse = links == Links::kRefuse;
  auto open_folder = [&](const std::string& name) {
    return refuse ? open_beneath(current.get(), name, O_RDONLY | O_DIRECTORY)
                  : ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  for (const std::string& wanted : pieces) {
    std::string name = entry_name_at(current.get(), wanted);
    int fd = open_folder(name);
    // Folders are made only when links are refused. EEXIST is accepted because another process may
    // have made the folder meanwhile; opening it again decides whether it can be used.
    if (fd < 0 && errno == ENOENT && create && refuse) {
      if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return unexpected(errno);
      fd = open_folder(name);
    }
    if (fd < 0) {
      // Saved first, since the fstatat below may overwrite errno.
      int error = errno;
      // Refused as a link, whatever the system said about opening it.
      struct stat st {};
      if (refuse && ::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      return unexpected(error);
    }
    // Closes the parent only now that the child is open. If a later piece fails, disk keeps the
    // pieces entered so far.
    current = UniqueFd(fd);
    if (disk) disk->push_back(std::move(name));
  }
  return current;
}

Expected<ClientFileSpot, int> locate_client_file_at(int root_fd, std::string_view relative,
                                                    bool create, Links links) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    std::size_t slash = relative.find('/', start);
    // "a/b/c" gives a, b and c, the last of which is then split off as the file's name. A text
    // without '/' leaves no folder to enter.
    pieces.emplace_back(
        relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string wanted = std::move(pieces.back());
  pieces.pop_back();
  std::vector<std::string> disk;
  auto folder = descend_at(root_fd, pieces, create, links, &disk);
  PELMO_TRY(folder);
  // Must run before the folder is moved into the spot. A name that matches nothing is no error
  // here: the spot then holds the wanted spelling.
  std::string name = entry_name_at(folder->get(), wanted);
  ClientFileSpot spot{std::move(folder).value(), std::move(name), {}};
  for (const std::string& piece : disk) spot.relative += piece + "/";
  spot.relative += spot.name;
  return spot;
}

std::optional<FoundFile> find_regular_file_at(int root_fd, std::string_view relative) {
  auto spot = locate_client_file_at(root_fd, relative, false);
  if (!spot) return std::nullopt;
  FoundFile found{};
  if (::fstatat(spot->folder.get(), spot->name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(found.status.st_mode)) {
    return std::nullopt;
  }
  found.relative = std::move(spot->relative);
  return found;
}

}  // namespace pelmo::files
