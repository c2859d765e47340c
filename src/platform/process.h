// Child processes on Linux, as the launcher uses them: start a program from an
// argument vector (never through a shell), ask without waiting whether it has
// ended, terminate it, and let go of it.
//
// Each child is held through a pidfd, which names that one process for as
// long as the descriptor is open, so a signal can never reach another process
// that was later given the same number. Every child started here is watched
// by one background reaper from its start: it is reaped as soon as it ends,
// whether or not anyone still holds it, so the launcher leaves no zombies.
// Once a child is reaped nothing here signals its number again.
//
// Children are started and reaped only through this file; nothing else in
// the launcher may wait for a child (waitpid(-1) would steal the reaper's
// children and open the way to signalling a recycled number).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/expected.h"

namespace pelmo::platform {

// Where a standard stream of the child goes.
struct StdioSpec {
  enum class Kind { kInherit, kNull, kPipe, kFd };
  Kind kind = Kind::kInherit;
  int fd = -1;  // kFd: the descriptor the child receives (the caller keeps its own)

  static StdioSpec inherit() { return {}; }
  static StdioSpec null() { return {Kind::kNull, -1}; }
  static StdioSpec pipe() { return {Kind::kPipe, -1}; }
  static StdioSpec file_descriptor(int fd) { return {Kind::kFd, fd}; }
};

struct SpawnOptions {
  // argv[0] is the program: a path when it holds a "/", else looked up in
  // the launcher's PATH.
  std::vector<std::string> argv;
  // The child's whole environment as NAME=value entries; none inherits the
  // launcher's.
  std::optional<std::vector<std::string>> environment;
  // None: the launcher's working folder.
  std::optional<std::string> working_directory;
  // When set, the child's working folder is the folder open at this
  // descriptor, whatever lies at its path by now (before working_directory).
  int working_directory_fd = -1;
  StdioSpec stdin_spec = StdioSpec::null();
  StdioSpec stdout_spec = StdioSpec::inherit();
  StdioSpec stderr_spec = StdioSpec::inherit();
  // The child leads a process session of its own (setsid), so it is no part
  // of the launcher's session or process group and outlives both.
  bool new_session = false;
  // When set, the program run is the file open at this descriptor (read
  // access is enough), whatever lies at its path by now; argv[0] only names
  // it. The child finds it as its descriptor 3, which stays open, so that a
  // script's interpreter can read it too.
  int program_fd = -1;
  // Further descriptors of the launcher's, each of which the child finds
  // open as its descriptor `as` (3 or above, each its own, and not 3 beside
  // a program_fd), for a child that is to work below folders the launcher
  // opened and checked itself.
  struct PassedFd {
    int fd = -1;
    int as = 3;
  };
  std::vector<PassedFd> passed_fds;
};

// How a child ended. A child that died of a signal reports 128 + the signal
// as its code, except after terminate(): that stands for the Windows
// termination with exit code 1, so it reports 1.
struct ExitStatus {
  int code = 0;
  std::optional<int> signal;

  bool operator==(const ExitStatus&) const = default;
};

namespace detail {
struct ChildRecord;
}

// A started child. Move-only; dropping it (or release()) lets go of the
// child and of its stream pipes without terminating it. The reaper keeps
// watching it until it ends.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  explicit operator bool() const { return record_ != nullptr; }
  std::uint32_t pid() const;

  // None while it runs; its exit status once it has ended. Never waits.
  Expected<std::optional<ExitStatus>, std::string> try_wait();
  // Waits until it ends.
  Expected<ExitStatus, std::string> wait();
  // SIGKILL, unless it has already been reaped; true when the signal was sent.
  bool terminate();
  void release();

  // The parent's ends of the piped standard streams, or -1. Owned by this
  // object until taken; a taken descriptor is the caller's to close.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  int take_stdin_fd();
  int take_stdout_fd();
  int take_stderr_fd();

 private:
  friend Expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);
  void close_pipes();

  std::shared_ptr<detail::ChildRecord> record_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Starts the program. The failure text is os_error_text of the cause.
Expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

// Terminates the child with this number when it is one that this file
// started and that has not been reaped yet; any other number (a process of
// someone else, or a number that may since have been recycled) is left
// alone. True when the signal was sent.
bool terminate_own_child(std::uint32_t pid);

// Whether the number belongs to a child started here that is not reaped yet.
bool is_own_unreaped_child(std::uint32_t pid);

// Starts a program that is to outlive the launcher, and lets go of it at
// once: a session of its own, standard input and output on /dev/null (the
// launcher's may be a protocol stream), standard error inherited, the
// launcher's environment and working folder. It is reaped should it end
// while the launcher still runs. The failure text is os_error_text.
Expected<Unit, std::string> start_detached_process(std::vector<std::string> argv,
                                                   int program_fd = -1);

}  // namespace pelmo::platform
