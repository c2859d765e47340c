#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace pelmo::test {

namespace {

// What the keeper and the program need, made before the fork: between fork
// and exec a child of a program with threads may only make calls that are
// safe in a signal handler, so nothing there allocates.
struct Launch {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* log_file;  // null: the test's own output
};

// The keeper asks again this often whether its test program still lives.
constexpr long kTickNanoseconds = 100'000'000;
// How long the program has to end on SIGTERM before it gets SIGKILL.
constexpr long kGraceSeconds = 2;

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

// Reports an errno to the test through the pipe that closes on exec.
[[noreturn]] void fail_start(int report, int error) {
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// In the program's process: the signals as a fresh program has them, the
// output in place, then the program itself.
[[noreturn]] void run_program(const Launch& launch, int report) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) fail_start(report, errno);
  if (launch.log_file) {
    const int out = open(launch.log_file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) fail_start(report, errno);
  }
  execvpe(launch.argv[0], launch.argv.data(), launch.envp.data());
  fail_start(report, errno);
}

// Kills every child of the keeper: the program's orphans are its children,
// since it is their subreaper.
void kill_children() {
  const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  ssize_t n = 0;
  pid_t pid = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
      } else {
        if (pid > 0) kill(pid, SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) kill(pid, SIGKILL);
  close(fd);
}

// Ends everything below the keeper. A child that dies hands its own
// children to the keeper before it can be reaped, so each round kills all
// there are now and reaps one, until none is left.
void end_everything_below() {
  for (;;) {
    kill_children();
    if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

[[noreturn]] void keep(const Launch& launch, pid_t test_program, int report) {
  prctl(PR_SET_NAME, "child-keeper");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, sig);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  // The test program may have died before the keeper was made a subreaper.
  if (getppid() != test_program) _exit(128 + SIGKILL);

  const pid_t program = fork();
  if (program < 0) fail_start(report, errno);
  if (program == 0) run_program(launch, report);
  // The keeper holds nothing of the test's: neither its output, which ctest
  // reads to its end, nor its sockets and files.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  close_range(3, ~0U, 0);

  int code = 128 + SIGKILL;
  long asked_at = -1;
  for (;;) {
    const timespec tick{0, kTickNanoseconds};
    const int sig = sigtimedwait(&watched, nullptr, &tick);
    int status = 0;
    pid_t ended = 0;
    // Orphans that end on their own are reaped as they go.
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0 && ended != program) {
    }
    if (ended == program) {
      code = exit_code_of(status);
      break;
    }
    const bool stop = sig == SIGTERM || sig == SIGINT || sig == SIGHUP || getppid() != test_program;
    if (stop && asked_at < 0) {
      kill(program, SIGTERM);
      asked_at = now_seconds();
    }
    if (asked_at >= 0 && now_seconds() - asked_at >= kGraceSeconds) kill(program, SIGKILL);
  }
  end_everything_below();
  _exit(code);
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const std::string& log_file,
                         std::string* error) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_entries;
  for (const auto& [k, v] : merged) env_entries.push_back(k + "=" + v);
  std::vector<std::string> args = argv;
  Launch launch;
  for (auto& e : env_entries) launch.envp.push_back(e.data());
  launch.envp.push_back(nullptr);
  for (auto& a : args) launch.argv.push_back(a.data());
  launch.argv.push_back(nullptr);
  launch.log_file = log_file.empty() ? nullptr : log_file.c_str();

  // Closes on exec: read to its end, it holds the errno of a start that
  // failed, or nothing once the program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe";
    return false;
  }
  const pid_t test_program = getpid();
  const pid_t keeper = fork();
  if (keeper == 0) {
    close(report[0]);
    keep(launch, test_program, report[1]);
  }
  close(report[1]);
  int failure = 0;
  ssize_t n = 0;
  if (keeper > 0) {
    while ((n = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  if (keeper < 0 || n == sizeof failure) {
    if (keeper > 0) waitpid(keeper, nullptr, 0);
    *error =
        "cannot start " + argv[0] + (keeper < 0 ? "" : std::string(": ") + std::strerror(failure));
    return false;
  }
  pid_ = keeper;
  exit_code_.reset();
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = exit_code_of(status);
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

void ChildProcess::stop() {
  if (pid_ <= 0 || exit_code_) return;
  kill(pid_, SIGTERM);
  // The keeper's grace for the program, and its round of the rest.
  if (!wait(std::chrono::seconds(kGraceSeconds + 8))) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

ChildProcess::~ChildProcess() { stop(); }

}  // namespace pelmo::test
