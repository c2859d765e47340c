#include "quillet/filesystem/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/base/error_text.h"
#include "common/files/handed_workspace.h"
#include "quillet/filesystem/client_file.h"

namespace pelmo::quillet {

namespace {

Unexpected<std::string> os_error() { return unexpected(error_text(errno)); }

struct HandedWorkspace {
  int fd = -1;
  std::string path;
};
// Set once, before the run starts any thread.
std::optional<HandedWorkspace> g_workspace;

// Where a file of the run lies: the folder to open it in and its name there.
struct Place {
  int dir_fd = AT_FDCWD;
  std::string name;
};

Place place_of(const std::string& path) {
  if (g_workspace) {
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < path.size() &&
        std::string_view(path).substr(0, slash) == g_workspace->path) {
      return {g_workspace->fd, path.substr(slash + 1)};
    }
  }
  return {AT_FDCWD, path};
}

}  // namespace

Expected<files::Ownership, std::string> take_handed_workspace() {
  const char* number = std::getenv(files::kHandedWorkspaceFdVariable);
  const char* path = std::getenv(files::kHandedWorkspaceVariable);
  if (number == nullptr && path == nullptr) return files::Ownership(true);
  std::string shown = path ? path : "";
  auto failed = [&](int error) {
    return unexpected("Failed to open workspace '" + shown + "': " + error_text(error));
  };
  if (number == nullptr || path == nullptr || *path == '\0') return failed(EINVAL);
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(number, &end, 10);
  if (errno != 0 || end == number || *end != '\0' || fd < 0 || fd > 1 << 20) return failed(EBADF);
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0) return failed(errno);
  if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
  g_workspace = HandedWorkspace{static_cast<int>(fd), shown};
  files::Ownership ownership(true);
  return ownership.with_modes_kept(files::modes_kept_in(st, ownership));
}

Expected<std::string, std::string> read_text_file(const std::string& path) {
  Place p = place_of(path);
  return files::read_text_file_at(p.dir_fd, p.name, files::Links::kRefuse);
}

Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content) {
  Place p = place_of(path);
  return files::write_whole_file_at(p.dir_fd, p.name, content);
}

Expected<Unit, std::string> write_new_file(const std::string& path, std::string_view content) {
  Place p = place_of(path);
  return files::write_new_file_at(p.dir_fd, p.name, content);
}

Expected<Unit, ReplaceFailure> replace_through(const std::string& target,
                                               const std::string& temporary,
                                               std::string_view content, bool sync) {
  Place t = place_of(target);
  if (t.dir_fd == AT_FDCWD) return files::replace_through(target, temporary, content, sync);
  return files::replace_through_at(t.dir_fd, t.name, place_of(temporary).name, content, sync);
}

Expected<Unit, std::string> create_folders(const std::string& path) {
  if (path.empty() || (g_workspace && path == g_workspace->path)) return Unit{};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unit{};
    return unexpected(error_text(EEXIST));
  }
  std::string parent = parent_folder(path);
  if (!parent.empty() && parent != path) {
    if (auto up = create_folders(parent); !up) return up;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return os_error();
  return Unit{};
}

bool target_exists(const std::string& path) {
  Place p = place_of(path);
  struct stat st {};
  return ::fstatat(p.dir_fd, p.name.c_str(), &st, 0) == 0;
}

Expected<Unit, std::string> remove_file(const std::string& path) {
  Place p = place_of(path);
  return files::remove_file_at(p.dir_fd, p.name);
}

}  // namespace pelmo::quillet
