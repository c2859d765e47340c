#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header forgets the C linkage of its declarations.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/base/error_text.h"
#include "common/base/unique_fd.h"
#include "platform/environment.h"

namespace pelmo::platform {

namespace detail {

struct ChildRecord {
  pid_t pid = 0;
  std::mutex mu;
  // Open until the child is reaped; then closed and -1.
  int pidfd = -1;
  bool reaped = false;
  bool terminated = false;
  ExitStatus status;
  std::optional<std::string> lost;  // why the exit status could not be had
};

}  // namespace detail

namespace {

using detail::ChildRecord;

// Where a child started from an open program file finds it.
constexpr int kProgramFd = 3;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Children by number, while they are not reaped: the only numbers that
// terminate_own_child will signal.
struct Registry {
  std::mutex mu;
  std::unordered_map<pid_t, std::shared_ptr<ChildRecord>> children;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// One thread waits on the pidfds of every child not yet reaped and reaps each
// one as soon as it ends.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* r = new Reaper;
    return *r;
  }

  bool watch(const std::shared_ptr<ChildRecord>& child) {
    std::lock_guard lock(mu_);
    if (epoll_fd_ < 0) return false;
    watched_.emplace(child.get(), child);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = child.get();
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, child->pidfd, &ev) != 0) {
      watched_.erase(child.get());
      return false;
    }
    return true;
  }

  // Under the child's lock, once it is reaped.
  void forget(ChildRecord& child) {
    {
      std::lock_guard lock(mu_);
      if (epoll_fd_ >= 0 && child.pidfd >= 0)
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child.pidfd, nullptr);
      watched_.erase(&child);
    }
    close_fd(child.pidfd);
  }

 private:
  Reaper() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ >= 0) std::thread([this] { run(); }).detach();
  }

  std::shared_ptr<ChildRecord> find(void* key) {
    std::lock_guard lock(mu_);
    auto it = watched_.find(static_cast<ChildRecord*>(key));
    return it == watched_.end() ? nullptr : it->second;
  }

  void run();

  std::mutex mu_;
  int epoll_fd_ = -1;
  std::unordered_map<ChildRecord*, std::shared_ptr<ChildRecord>> watched_;
};

void unregister(const ChildRecord& child) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.children.find(child.pid);
  if (it != r.children.end() && it->second.get() == &child) r.children.erase(it);
}

ExitStatus status_from(const siginfo_t& info, bool terminated) {
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  int sig = info.si_status;
  if (terminated && sig == SIGKILL) return {1, sig};
  return {128 + sig, sig};
}

// Under the child's lock: asks, without waiting, whether the child has
// ended, and reaps it when it has. True once it is reaped.
bool reap_locked(ChildRecord& child) {
  if (child.reaped) return true;
  siginfo_t info;
  for (;;) {
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG) == 0) break;
    if (errno == EINTR) continue;
    // Nobody else reaps our children; if it happened anyway (SIGCHLD ignored)
    // the number is no longer ours either way.
    child.lost = "the exit status of process " + std::to_string(child.pid) +
                 " was lost: " + os_error_text(errno);
    child.reaped = true;
    break;
  }
  if (!child.reaped) {
    if (info.si_pid == 0) return false;
    child.status = status_from(info, child.terminated);
    child.reaped = true;
  }
  Reaper::instance().forget(child);
  unregister(child);
  return true;
}

void Reaper::run() {
  std::array<epoll_event, 32> events;
  for (;;) {
    int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      // Gone already when the child was reaped by its holder in the meantime.
      std::shared_ptr<ChildRecord> child = find(events[static_cast<std::size_t>(i)].data.ptr);
      if (!child) continue;
      std::lock_guard lock(child->mu);
      reap_locked(*child);
    }
  }
}

void set_if_error(int rc, int& first_error) {
  if (rc != 0 && first_error == 0) first_error = rc;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions_);
    for (int& fd : child_ends_) close_fd(fd);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

  // Arranges standard stream `target` of the child; for a pipe, gives the
  // parent's end in `parent_end`.
  int stream(int target, const StdioSpec& spec, int& parent_end) {
    switch (spec.kind) {
      case StdioSpec::Kind::kInherit:
        return 0;
      case StdioSpec::Kind::kNull:
        return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0);
      case StdioSpec::Kind::kFd:
        return posix_spawn_file_actions_adddup2(&actions_, spec.fd, target);
      case StdioSpec::Kind::kPipe: {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return errno;
        int child_end = target == 0 ? fds[0] : fds[1];
        parent_end = target == 0 ? fds[1] : fds[0];
        child_ends_[static_cast<std::size_t>(target)] = child_end;
        return posix_spawn_file_actions_adddup2(&actions_, child_end, target);
      }
    }
    return EINVAL;
  }

  void close_child_ends() {
    for (int& fd : child_ends_) close_fd(fd);
  }

 private:
  posix_spawn_file_actions_t actions_;
  std::array<int, 3> child_ends_{-1, -1, -1};
};

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return unexpected(os_error_text(EINVAL));
  ChildProcess child;
  SpawnActions actions;
  int error = 0;
  set_if_error(actions.stream(0, options.stdin_spec, child.stdin_fd_), error);
  set_if_error(actions.stream(1, options.stdout_spec, child.stdout_fd_), error);
  set_if_error(actions.stream(2, options.stderr_spec, child.stderr_fd_), error);
  if (options.working_directory_fd >= 0) {
    set_if_error(posix_spawn_file_actions_addfchdir_np(actions.get(), options.working_directory_fd),
                 error);
  } else if (options.working_directory) {
    set_if_error(
        posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str()),
        error);
  }
  // The program's own file, when it is given open, as the child's
  // descriptor 3: taken from a number above 3 so that the duplication always
  // happens and leaves it open across the exec.
  UniqueFd program;
  if (options.program_fd >= 0) {
    program = UniqueFd(::fcntl(options.program_fd, F_DUPFD_CLOEXEC, kProgramFd + 1));
    if (!program) set_if_error(errno, error);
    set_if_error(posix_spawn_file_actions_adddup2(actions.get(), program.get(), kProgramFd), error);
  }
  // The passed descriptors likewise, each from a number above every one
  // they become, so that no duplication lands on another's source.
  int highest = kProgramFd;
  for (const SpawnOptions::PassedFd& p : options.passed_fds) highest = std::max(highest, p.as);
  std::vector<UniqueFd> passed;
  int kept_below = program ? kProgramFd + 1 : 3;
  for (const SpawnOptions::PassedFd& p : options.passed_fds) {
    bool taken = std::count_if(options.passed_fds.begin(), options.passed_fds.end(),
                               [&](const SpawnOptions::PassedFd& o) { return o.as == p.as; }) > 1;
    if (p.as < 3 || (program && p.as == kProgramFd) || taken) set_if_error(EINVAL, error);
    UniqueFd copy(::fcntl(p.fd, F_DUPFD_CLOEXEC, highest + 1));
    if (!copy) set_if_error(errno, error);
    set_if_error(posix_spawn_file_actions_adddup2(actions.get(), copy.get(), p.as), error);
    passed.push_back(std::move(copy));
    kept_below = std::max(kept_below, p.as + 1);
  }
  // Only what was arranged above reaches the child.
  set_if_error(posix_spawn_file_actions_addclosefrom_np(actions.get(), kept_below), error);
  if (error != 0) return unexpected(os_error_text(error));

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A signal the launcher ignores would otherwise stay ignored in the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (options.new_session) {
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  }

  std::vector<char*> argv = c_strings(options.argv);
  // Without an environment of its own the child gets the launcher's, less
  // what was set for the web view's processes only.
  const std::vector<std::string> environment =
      options.environment ? *options.environment : environment_entries();
  std::vector<char*> envp = c_strings(environment);
  char** env = envp.data();
  pid_t pid = 0;
  bool search_path = options.argv[0].find('/') == std::string::npos && !program;
  const std::string program_path =
      program ? "/proc/self/fd/" + std::to_string(kProgramFd) : options.argv[0];
  int rc = search_path
               ? posix_spawnp(&pid, argv[0], actions.get(), &attr, argv.data(), env)
               : posix_spawn(&pid, program_path.c_str(), actions.get(), &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  actions.close_child_ends();
  if (rc != 0) return unexpected(os_error_text(rc));

  auto record = std::make_shared<ChildRecord>();
  record->pid = pid;
  record->pidfd = pidfd_open(pid, 0);
  if (record->pidfd < 0) {
    // Still our unreaped child, so its number is safe to signal here.
    int open_error = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return unexpected(os_error_text(open_error));
  }
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.children[pid] = record;
  }
  if (!Reaper::instance().watch(record)) {
    // Without the reaper the holder's own polls still reap it.
    std::fprintf(stderr, "process %d is not watched by the reaper\n", static_cast<int>(pid));
  }
  child.record_ = std::move(record);
  return child;
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : record_(std::move(other.record_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    record_ = std::move(other.record_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

std::uint32_t ChildProcess::pid() const {
  return record_ ? static_cast<std::uint32_t>(record_->pid) : 0;
}

Expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (!record_) return unexpected(std::string("no process"));
  std::lock_guard lock(record_->mu);
  if (!reap_locked(*record_)) return std::optional<ExitStatus>();
  if (record_->lost) return unexpected(*record_->lost);
  return std::optional<ExitStatus>(record_->status);
}

Expected<ExitStatus, std::string> ChildProcess::wait() {
  if (!record_) return unexpected(std::string("no process"));
  for (;;) {
    int fd = -1;
    {
      std::lock_guard lock(record_->mu);
      if (reap_locked(*record_)) {
        if (record_->lost) return unexpected(*record_->lost);
        return record_->status;
      }
      // Our own descriptor: the reaper closes the record's once it reaps.
      fd = fcntl(record_->pidfd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) return unexpected(os_error_text(errno));
    }
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
}

bool ChildProcess::terminate() {
  if (!record_) return false;
  std::lock_guard lock(record_->mu);
  if (record_->reaped) return false;
  if (pidfd_send_signal(record_->pidfd, SIGKILL, nullptr, 0) != 0) return false;
  record_->terminated = true;
  return true;
}

void ChildProcess::close_pipes() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::release() {
  close_pipes();
  record_.reset();
}

int ChildProcess::take_stdin_fd() { return std::exchange(stdin_fd_, -1); }
int ChildProcess::take_stdout_fd() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::take_stderr_fd() { return std::exchange(stderr_fd_, -1); }

namespace {

std::shared_ptr<ChildRecord> find_child(std::uint32_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.children.find(static_cast<pid_t>(pid));
  return it == r.children.end() ? nullptr : it->second;
}

}  // namespace

bool terminate_own_child(std::uint32_t pid) {
  std::shared_ptr<ChildRecord> child = find_child(pid);
  if (!child) return false;
  // Holding the child's lock keeps it from being reaped, so the number
  // cannot be recycled between the check and the signal.
  std::lock_guard lock(child->mu);
  if (child->reaped) return false;
  int fd = pidfd_open(child->pid, 0);
  if (fd < 0) return false;
  bool sent = pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  if (sent) child->terminated = true;
  return sent;
}

bool is_own_unreaped_child(std::uint32_t pid) {
  std::shared_ptr<ChildRecord> child = find_child(pid);
  if (!child) return false;
  std::lock_guard lock(child->mu);
  return !child->reaped;
}

Expected<Unit, std::string> start_detached_process(std::vector<std::string> argv, int program_fd) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.program_fd = program_fd;
  options.stdin_spec = StdioSpec::null();
  options.stdout_spec = StdioSpec::null();
  options.stderr_spec = StdioSpec::inherit();
  options.new_session = true;
  auto child = spawn_process(options);
  PELMO_TRY(child);
  child->release();
  return Unit{};
}

}  // namespace pelmo::platform
