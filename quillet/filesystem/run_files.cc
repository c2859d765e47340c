/*
 * Turns each path into a directory descriptor and a name, then hands the pair to the `files::`
 * helpers that do the reading, writing and removal. `take_handed_folders` builds the `RunFiles`
 * from the environment, and `place_of` then decides for each call whether the workspace descriptor
 * or the path applies. `create_folders` is the exception: it works on the path itself.
 */
#include "quillet/filesystem/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/base/error_text.h"
#include "common/files/handed_workspace.h"

namespace pelmo::quillet {

namespace {

// Reads `errno`, so it must run right after the failing call.
Unexpected<std::string> os_error() { return unexpected(error_text(errno)); }

// The descriptor number a variable holds; EBADF when it holds none.
Expected<int, int> handed_number(const char* text) {
  // `strtol` reports overflow only through `errno`, which is therefore cleared first. `end ==
  // text` catches an empty value and `*end` a tail as in "12x"; the upper bound of 1048576 keeps
  // the cast to `int` lossless.
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || fd < 0 || fd > 1 << 20) return unexpected(EBADF);
  return static_cast<int>(fd);
}

}  // namespace

const RunFiles& RunFiles::by_path() {
  static const RunFiles kByPath;
  return kByPath;
}

RunFiles::Place RunFiles::place_of(const std::string& path) const {
  if (workspace_) {
    // The folder part is compared as text. For a workspace "/w", "/w/a" gives its descriptor and
    // "a", while "/w/sub/a" and "/w//a" go by path; "/w/" has no name after the slash and does
    // too.
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < path.size() &&
        std::string_view(path).substr(0, slash) == workspace_->path()) {
      return {workspace_->fd(), path.substr(slash + 1)};
    }
  }
  return {AT_FDCWD, path};
}

Expected<HandedFolders, std::string> take_handed_folders(const std::string& client_dir) {
  HandedFolders handed;
  const char* number = std::getenv(files::kHandedWorkspaceFdVariable);
  const char* path = std::getenv(files::kHandedWorkspaceVariable);
  // The rule's lookup of the player's group, once for the run.
  const files::Ownership ownership(true);
  handed.ownership = ownership;
  // Either variable alone enters this block and ends in EINVAL, so a half-made handover is never
  // taken for a run by hand.
  if (number != nullptr || path != nullptr) {
    std::string shown = path ? path : "";
    auto failed = [&](int error) {
      return unexpected("Failed to open workspace '" + shown + "': " + error_text(error));
    };
    if (number == nullptr || path == nullptr || *path == '\0') return failed(EINVAL);
    auto fd = handed_number(number);
    if (!fd) return failed(fd.error());
    auto workspace = files::Folder::adopt(*fd, shown);
    if (!workspace) return failed(workspace.error());
    // Asks the adopted descriptor, not the path, so the modes judged are those of the folder that
    // will be used.
    struct stat st {};
    if (::fstat(workspace->fd(), &st) != 0) return failed(errno);
    handed.ownership = ownership.with_modes_kept(files::modes_kept_in(st, ownership));
    handed.run_files = RunFiles(std::move(workspace).value());
  }
  if (const char* client = std::getenv(files::kHandedClientFdVariable)) {
    auto failed = [&](int error) {
      return unexpected("Failed to open client folder '" + client_dir + "': " + error_text(error));
    };
    auto fd = handed_number(client);
    if (!fd) return failed(fd.error());
    auto folder = files::Folder::adopt(*fd, client_dir);
    if (!folder) return failed(folder.error());
    handed.client = std::move(folder).value();
  }
  return handed;
}

Expected<std::string, std::string> RunFiles::read_text_file(const std::string& path) const {
  Place p = place_of(path);
  return files::read_text_file_at(p.dir_fd, p.name, files::Links::kRefuse);
}

Expected<Unit, std::string> RunFiles::write_whole_file(const std::string& path,
                                                       std::string_view content) const {
  Place p = place_of(path);
  return files::write_whole_file_at(p.dir_fd, p.name, content);
}

Expected<Unit, std::string> RunFiles::write_new_file(const std::string& path,
                                                     std::string_view content) const {
  Place p = place_of(path);
  return files::write_new_file_at(p.dir_fd, p.name, content);
}

Expected<Unit, ReplaceFailure> RunFiles::replace_through(const std::string& target,
                                                         const std::string& temporary,
                                                         std::string_view content,
                                                         bool sync) const {
  Place t = place_of(target);
  // Without the workspace both full paths are used. Otherwise the target's descriptor serves both
  // names, which is why the temporary must share its folder.
  if (t.dir_fd == AT_FDCWD) return files::replace_through(target, temporary, content, sync);
  return files::replace_through_at(t.dir_fd, t.name, place_of(temporary).name, content, sync);
}

Expected<Unit, std::string> RunFiles::create_folders(const std::string& path) const {
  if (path.empty() || (workspace_ && path == workspace_->path())) return Unit{};
  struct stat st {};
  // Follows links, so a link to a folder counts as one. Any failure here leads on to `mkdir`,
  // whose error is the one reported.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unit{};
    return unexpected(error_text(EEXIST));
  }
  std::string parent = parent_folder(path);
  // Stops the recursion at a path without a parent or one that is its own. With only "a" there,
  // "a/b/c" makes "a/b" first, then "a/b/c".
  if (!parent.empty() && parent != path) {
    if (auto up = create_folders(parent); !up) return up;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return os_error();
  return Unit{};
}

bool RunFiles::target_exists(const std::string& path) const {
  Place p = place_of(path);
  struct stat st {};
  // Any failure gives false, a denied search of a folder above included.
  return ::fstatat(p.dir_fd, p.name.c_str(), &st, 0) == 0;
}

Expected<Unit, std::string> RunFiles::remove_file(const std::string& path) const {
  Place p = place_of(path);
  return files::remove_file_at(p.dir_fd, p.name);
}

}  // namespace pelmo::quillet
