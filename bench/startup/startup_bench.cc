// Start-up of the launcher beside the bare GTK + WebKitGTK program, on one
// virtual display in one run: the time from starting the process to the
// page's first frame after its first document loaded (both programs report
// it the same way, see platform/gtk/startup_probe.h), and the resident
// memory of the program and its WebKit processes one second later.
//
// Usage: startup_bench <launcher> <bare program> [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "virtual_display.h"

extern char** environ;

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children_of(tree[i])) tree.push_back(child);
  }
  return tree;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Sample {
  double first_paint_ms = 0;
  double rss_mib = 0;
};

std::optional<Sample> measure(const std::string& program, const std::string& data_dir) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("PELMO_STARTUP_PROBE=1");
  env_text.push_back("LOCALAPPDATA=" + data_dir);
  env_text.push_back("LAUNCHER_SECURITY_API_BASE_URL=http://127.0.0.1:1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  pid_t pid = -1;
  const long long start = monotonic_ns();
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }

  std::optional<long long> painted;
  std::string text;
  const long long deadline = start + 30'000'000'000LL;
  while (!painted && monotonic_ns() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    const auto at = text.find("startup-probe first-paint ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      painted = std::strtoll(text.c_str() + at + 26, nullptr, 10);
    }
  }

  std::optional<Sample> sample;
  if (painted) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long kib = 0;
    for (pid_t p : process_tree(pid)) kib += rss_kib(p);
    sample = Sample{static_cast<double>(*painted - start) / 1e6, static_cast<double>(kib) / 1024.0};
  } else {
    std::fprintf(stderr, "%s reported no first paint; its output:\n%s\n", program.c_str(),
                 text.c_str());
  }
  const std::vector<pid_t> tree = process_tree(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // WebKit's helper processes follow their program; any left behind are ended
  // by their own ids.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 1; i < tree.size(); ++i) kill(tree[i], SIGKILL);
  close(out[0]);
  return sample;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench <launcher> <bare program> [runs]\n");
    return 2;
  }
  const std::string launcher = argv[1];
  const std::string bare = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;

  pelmo::test::VirtualDisplay display;
  std::string error;
  if (!display.start(&error)) {
    std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/pelmo-startup-XXXXXX";
  const std::string data_dir = mkdtemp(tmpl);

  // One unmeasured start of each warms the page cache and makes the
  // launcher's profile folder, as on a player's machine.
  measure(launcher, data_dir);
  measure(bare, data_dir);

  std::vector<double> l_ms, l_mib, b_ms, b_mib;
  for (int i = 0; i < runs; ++i) {
    // Alternating, so that drift on the machine hits both alike, and each
    // going first in every other pair: the first start of a pair measured
    // about 5% slower, whichever program it was.
    std::optional<Sample> l, b;
    if (i % 2 == 0) {
      l = measure(launcher, data_dir);
      b = measure(bare, data_dir);
    } else {
      b = measure(bare, data_dir);
      l = measure(launcher, data_dir);
    }
    if (!l || !b) return 1;
    l_ms.push_back(l->first_paint_ms);
    l_mib.push_back(l->rss_mib);
    b_ms.push_back(b->first_paint_ms);
    b_mib.push_back(b->rss_mib);
  }
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);

  const double lm = median(l_ms), bm = median(b_ms), lr = median(l_mib), br = median(b_mib);
  std::printf("start-up, median of %d runs under Xvfb\n", runs);
  std::printf("%-28s %12s %12s\n", "", "first paint", "memory");
  std::printf("%-28s %9.1f ms %8.1f MiB\n", "launcher (pelmo-ruvo)", lm, lr);
  std::printf("%-28s %9.1f ms %8.1f MiB\n", "bare GTK + WebKitGTK", bm, br);
  std::printf("%-28s %12.2f %12.2f   (target: first paint <= 1.20; memory for reference)\n",
              "launcher / bare", lm / bm, lr / br);
  return 0;
}
