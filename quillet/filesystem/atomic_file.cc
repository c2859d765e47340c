/*
 * Makes folders, tests for paths and removes files with plain POSIX calls, handing failures back
 * as text.
 */
#include "quillet/filesystem/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "quillet/filesystem/client_file.h"

namespace pelmo::quillet {

namespace {
// Must directly follow the failed call, before another one can change errno.
Unexpected<std::string> os_error() { return unexpected(system_error_text(errno)); }
}  // namespace

Expected<Unit, std::string> create_folders(const std::string& path) {
  if (path.empty()) return Unit{};
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unit{};
    return unexpected(system_error_text(EEXIST));
  }
  std::string parent = parent_folder(path);
  if (!parent.empty() && parent != path) {
    // Parents come first, since mkdir makes only the last folder of a path.
    if (auto up = create_folders(parent); !up) return up;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return os_error();
  return Unit{};
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Expected<Unit, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_error();
  return Unit{};
}

}  // namespace pelmo::quillet
