/*
 * Ties the process to its launcher in two independent ways. A detached thread polls an inherited
 * descriptor and ends the whole process once the other end is closed, and an exclusive lock on the
 * workspace folder makes a second run wait. After success both last until the process ends, so the
 * caller has nothing to undo.
 */
#include "quillet/launcher_ties.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/base/error_text.h"
#include "common/files/handed_workspace.h"

namespace pelmo::quillet {

namespace {

// Uses _exit, which runs no exit handlers or static destructors, as other threads may still be
// working.
[[noreturn]] void end_with_the_launcher() {
  constexpr std::string_view kLine =
      "The launcher that started this run has ended; the run stops.\n";
  // Its error output may have gone with it: whatever this write meets, the
  // process ends.
  (void)!::write(STDERR_FILENO, kLine.data(), kLine.size());
  ::_exit(1);
}

// Returns when the other end of the pipe is closed; anything written to it
// is read and passed over.
void wait_for_the_end(int fd) {
  char buffer[64];
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before POLLHUP, because both can be set while written bytes are still unread; a
    // read of 0 then marks the end.
    if ((watched.revents & POLLIN) != 0) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;
      return;
    }
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

}  // namespace

Expected<Unit, std::string> watch_launcher() {
  const char* number = std::getenv(files::kLauncherLifelineFdVariable);
  if (number == nullptr) return Unit{};
  auto failed = [&](int error) {
    return unexpected("Failed to watch the launcher through descriptor '" + std::string(number) +
                      "': " + error_text(error));
  };
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(number, &end, 10);
  // The whole text has to be a number: "7" passes, while "", "7x" and "-1" are reported as EBADF.
  if (errno != 0 || end == number || *end != '\0' || fd < 0 || fd > 1 << 20) return failed(EBADF);
  // A number that is not open is refused here; in the thread it would show up as POLLNVAL and end
  // the run as if the launcher had gone.
  if (::fcntl(static_cast<int>(fd), F_GETFD) < 0) return failed(errno);
  std::thread([fd = static_cast<int>(fd)] {
    wait_for_the_end(fd);
    end_with_the_launcher();
  }).detach();
  return Unit{};
}

Expected<Unit, std::string> hold_workspace(int workspace_fd, const std::string& shown) {
  auto failed = [&](int error) {
    return unexpected("Failed to lock workspace '" + shown + "': " + error_text(error));
  };
  // Never closed: the lock goes with the process.
  int own = ::openat(workspace_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return failed(errno);
  // Blocks while another run holds the lock; a signal can interrupt the wait, hence the retry on
  // EINTR.
  while (::flock(own, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) {
      ::close(own);
      return Unit{};
    }
    int error = errno;
    ::close(own);
    return failed(error);
  }
  return Unit{};
}

}  // namespace pelmo::quillet
