/*
 * Opens the client root, and then folders and regular files below its descriptor, giving back
 * descriptors that close themselves. Failures come back as text.
 */
#include "quillet/filesystem/client_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/base/error_text.h"
#include "common/files/beneath.h"

namespace pelmo::quillet {

namespace {

// Atomic, as it may be set while other threads open files; null means no hook.
std::atomic<ClientFileOpenHook> g_open_hook{nullptr};
using files::open_beneath;

}  // namespace

Expected<UniqueFd, std::string> open_client_root(const std::string& path) {
  // Close-on-exec keeps the descriptor out of programs started later.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(error_text(errno));
  return UniqueFd(fd);
}

Expected<UniqueFd, std::string> open_client_directory(int root_fd, const std::string& relative) {
  int fd = open_beneath(root_fd, relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return unexpected(error_text(errno));
  return UniqueFd(fd);
}

Expected<OpenedFile, std::string> open_client_file(const ClientFile& file) {
  // Loaded once, so that the pointer tested is the one called. A refusal reads like a real open
  // error.
  if (auto hook = g_open_hook.load()) {
    if (int refused = hook(file.relative)) return unexpected(error_text(refused));
  }
  // Non-blocking, so that a FIFO put in a file's place is not waited on.
  UniqueFd fd(open_beneath(file.root_fd, file.relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) return unexpected(error_text(errno));
  struct stat st {};
  // Asked of the open descriptor, not the path, so type and size belong to the very file that will
  // be read.
  if (fstat(fd.get(), &st) != 0) return unexpected(error_text(errno));
  if (!S_ISREG(st.st_mode)) {
    return unexpected(S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string("not a regular file"));
  }
  // Reads of a regular file never block; the flag only mattered for the open.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

void set_client_file_open_hook(ClientFileOpenHook hook) { g_open_hook.store(hook); }

}  // namespace pelmo::quillet
