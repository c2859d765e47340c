/*
 * Runs a GUI test program against an Xvfb of its own. The server starts first and reports its
 * display number through a pipe, then a private runtime folder is made, and only then do the tests
 * run. Both are passed on through the environment, which programs started by the tests inherit.
 * The folder is removed after the tests, and the server is stopped when the display object goes.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace pelmo::test {

bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool VirtualDisplay::start(std::string* error) {
  if (!program_on_path("Xvfb")) {
    *error = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "cannot make a pipe";
    return false;
  }
  // Only the read end closes on exec: Xvfb must inherit the write end, whose number it gets as an
  // argument.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args{"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Xvfb holds the test program's output pipes: if it outlived a program
  // that crashed, ctest would wait on them until its time limit. So it is
  // told to end with its parent, and is never left behind.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The parent may die between the fork and the prctl, and then no signal would come; the second
    // check catches that.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // While this copy of the write end stayed open, the read below would never see the end of the
  // pipe if Xvfb died.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *error = "cannot start Xvfb";
    return false;
  }
  // Kept before the wait, so the destructor also stops a server that never reported.
  pid_ = pid;

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may come in pieces, "1" and then "2\n", so only the newline shows it is whole. The
  // short poll lets the deadline be checked.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    *error = "Xvfb did not report its display";
    return false;
  }
  number.erase(number.find('\n'));
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  return true;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Collects the ended child, which would otherwise stay as a zombie.
  waitpid(pid_, &status, 0);
}

std::string use_own_runtime_dir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char runtime[] = "/tmp/pelmo-gui-runtime-XXXXXX";
  if (!mkdtemp(runtime)) {
    std::perror("mkdtemp");
    return "";
  }
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  return runtime;
}

int run_all_tests_on_virtual_display(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The build lists the tests (one ctest entry each): no display for that.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  VirtualDisplay display;
  std::string error;
  if (!display.start(&error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  const std::string runtime = use_own_runtime_dir();
  if (runtime.empty()) return 1;
  const int code = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return code;
}

}  // namespace pelmo::test
