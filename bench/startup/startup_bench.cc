// Start-up of the launcher beside the bare GTK + WebKitGTK program, on one
// virtual display in one run: the time from starting the process to the
// page's first frame after its first document loaded (both programs report
// it the same way, see window/startup_probe.h), and the memory of the
// program and its WebKit processes 8 s after the start, once the page has
// settled: resident (RSS) and proportional (PSS, from smaps_rollup, which
// shares the pages the processes hold in common instead of counting them
// once per process). The anonymous part of PSS is printed beside it: the
// file-backed part shares library pages with every other WebKit program on
// the machine, so it moves with whatever else runs there.
//
// The launcher is measured twice, at its sign-in page and at its main page:
// for the main page the development service runs, and the demo player's
// sign-in is saved beforehand through the headless shell, as remember-me
// leaves it, so that the window opens signed in.
//
// Usage: startup_bench <launcher> <bare program> <headless launcher> <dev service> [runs]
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
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "virtual_display.h"

extern char** environ;

namespace {

using nlohmann::json;

// When the memory is read, counted from the process's start.
constexpr long long kMemoryAtNs = 8'000'000'000LL;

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

// The value in kiB of the first line of a /proc file that starts with `key`.
long proc_kib(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

struct Memory {
  double rss_mib = 0;
  double pss_mib = 0;
  double pss_anon_mib = 0;
};

Memory memory_of(pid_t root) {
  long rss = 0, pss = 0, pss_anon = 0;
  for (pid_t p : process_tree(root)) {
    const std::string proc = "/proc/" + std::to_string(p);
    rss += proc_kib(proc + "/status", "VmRSS:");
    pss += proc_kib(proc + "/smaps_rollup", "Pss:");
    pss_anon += proc_kib(proc + "/smaps_rollup", "Pss_Anon:");
  }
  return {static_cast<double>(rss) / 1024.0, static_cast<double>(pss) / 1024.0,
          static_cast<double>(pss_anon) / 1024.0};
}

using Env = std::map<std::string, std::string>;

std::vector<std::string> environment_with(const Env& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!changes.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [key, value] : changes) out.push_back(key + "=" + value);
  return out;
}

// Starts `argv` with the environment changed; its output (1) and error
// output (2) go to the given pipe ends, or to /dev/null for -1; `in` (or
// /dev/null) becomes its input.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const int fds[2] = {out, err};
  for (int target = 1; target <= 2; ++target) {
    const int fd = fds[target - 1];
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    }
  }
  std::vector<std::string> env_text = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

struct Sample {
  double first_paint_ms = 0;
  Memory memory;
};

std::optional<Sample> measure(const std::string& program, const Env& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  Env with_probe = env;
  with_probe["PELMO_STARTUP_PROBE"] = "1";
  const long long start = monotonic_ns();
  const pid_t pid = spawn({program}, with_probe, -1, -1, out[1]);
  close(out[1]);
  if (pid < 0) {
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
    // The program keeps writing to its error output: the pipe is drained
    // while it waits, so that a full pipe never stalls it.
    while (monotonic_ns() < start + kMemoryAtNs) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        if (read(out[0], buf, sizeof buf) <= 0) break;
      }
    }
    sample = Sample{static_cast<double>(*painted - start) / 1e6, memory_of(pid)};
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

// Runs `argv` with `input` on its input to its end; its output, or nothing
// when it failed.
std::optional<std::string> run_to_end(const std::vector<std::string>& argv, const Env& env,
                                      const std::string& input) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn(argv, env, in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  if (pid >= 0) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; pid >= 0 && (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 1;
  if (pid >= 0) waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The development service as a program of its own, on a port it picks.
class DevService {
 public:
  bool start(const std::string& program) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = spawn({program}, {}, -1, out[1], -1);
    close(out[1]);
    std::string line;
    char c;
    while (pid_ >= 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    url_ = line;
    return url_.rfind("http://127.0.0.1:", 0) == 0;
  }
  ~DevService() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// Signs the demo player in through the headless shell and saves the
// sign-in as remember-me does; false with the reason on the error output.
bool save_demo_sign_in(const std::string& headless, const Env& env) {
  const json login = {
      {"id", 1},
      {"cmd", "remote_auth_login"},
      {"args", {{"payload", {{"username", "demo"}, {"password", "demo-password"}}}}}};
  auto answer = run_to_end({headless}, env, login.dump() + "\n");
  const json reply = json::parse(answer.value_or(""), nullptr, false);
  if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].value("success", false)) {
    std::fprintf(stderr, "startup_bench: the demo sign-in failed: %s\n",
                 answer.value_or("").c_str());
    return false;
  }
  const json session = {{"authToken", reply["ok"]["authToken"]},
                        {"account", reply["ok"]["account"]},
                        {"remembered", true},
                        {"loggedInAt", "2026-01-01T00:00:00.000Z"}};
  const json save = {
      {"id", 2}, {"cmd", "save_saved_auth_session"}, {"args", {{"session", session}}}};
  answer = run_to_end({headless}, env, save.dump() + "\n");
  const json saved = json::parse(answer.value_or(""), nullptr, false);
  if (!saved.is_object() || !saved.contains("ok")) {
    std::fprintf(stderr, "startup_bench: the sign-in was not saved: %s\n",
                 answer.value_or("").c_str());
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> ms, rss, pss, pss_anon;
  void add(const Sample& s) {
    ms.push_back(s.first_paint_ms);
    rss.push_back(s.memory.rss_mib);
    pss.push_back(s.memory.pss_mib);
    pss_anon.push_back(s.memory.pss_anon_mib);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: startup_bench <launcher> <bare program> <headless launcher> <dev service> "
                 "[runs]\n");
    return 2;
  }
  const std::string launcher = argv[1];
  const std::string bare = argv[2];
  const std::string headless = argv[3];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 9;

  pelmo::test::VirtualDisplay display;
  std::string error;
  if (!display.start(&error)) {
    std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
    return 1;
  }
  DevService service;
  if (!service.start(argv[4])) {
    std::fprintf(stderr, "startup_bench: the development service did not start\n");
    return 1;
  }
  char tmpl[] = "/tmp/pelmo-startup-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  // Two players' folders: one never signed in, one whose sign-in is saved.
  auto folders = [&](const std::string& name, const std::string& service_url) {
    std::filesystem::create_directories(root + "/" + name + "/local");
    return Env{{"LOCALAPPDATA", root + "/" + name + "/local"},
               {"PELMO_KEY_DIR", root + "/" + name + "/keys"},
               {"LAUNCHER_SECURITY_API_BASE_URL", service_url}};
  };
  const Env sign_in = folders("sign-in", "http://127.0.0.1:1");
  const Env main_page = folders("main", service.url());
  if (!save_demo_sign_in(headless, main_page)) return 1;

  // One unmeasured start of each warms the page cache and makes the
  // launcher's profile folders, as on a player's machine.
  measure(launcher, sign_in);
  measure(launcher, main_page);
  measure(bare, sign_in);

  Series l, m, b;
  for (int i = 0; i < runs; ++i) {
    // In turns, so that drift on the machine hits all alike, and the bare
    // program going first in every other round: the first start of a round
    // measured about 5% slower, whichever program it was.
    std::optional<Sample> ls, ms, bs;
    if (i % 2 == 0) {
      ls = measure(launcher, sign_in);
      ms = measure(launcher, main_page);
      bs = measure(bare, sign_in);
    } else {
      bs = measure(bare, sign_in);
      ms = measure(launcher, main_page);
      ls = measure(launcher, sign_in);
    }
    if (!ls || !ms || !bs) return 1;
    l.add(*ls);
    m.add(*ms);
    b.add(*bs);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  const double bm = median(b.ms), br = median(b.rss), bp = median(b.pss), ba = median(b.pss_anon);
  std::printf("start-up, median of %d runs under Xvfb; memory %lld s after the start\n", runs,
              kMemoryAtNs / 1'000'000'000LL);
  std::printf("%-34s %12s %12s %12s %12s\n", "", "first paint", "RSS", "PSS", "PSS anon");
  auto row = [](const char* name, const Series& s) {
    std::printf("%-34s %9.1f ms %8.1f MiB %8.1f MiB %8.1f MiB\n", name, median(s.ms), median(s.rss),
                median(s.pss), median(s.pss_anon));
  };
  row("launcher (pelmo-ruvo), sign-in page", l);
  row("launcher (pelmo-ruvo), main page", m);
  row("bare GTK + WebKitGTK", b);
  auto ratio = [&](const char* name, const Series& s) {
    std::printf("%-34s %12.2f %12.2f %12.2f %12.2f\n", name, median(s.ms) / bm, median(s.rss) / br,
                median(s.pss) / bp, median(s.pss_anon) / ba);
  };
  ratio("sign-in page / bare", l);
  ratio("main page / bare", m);
  std::printf("targets: first paint <= 1.20, PSS <= 1.50 (RSS and anonymous PSS for reference)\n");
  return 0;
}
