// prepare_client_update on an unchanged client of 20,000 files, through the
// headless launcher against the development service: the second call (the
// plan kept in memory) and the first call after a restart (the plan kept in
// prepared-plan.json), beside `find <client> -type f -printf '%s %T@\n'`,
// the least walk that sees every file's size and time. Target: at most twice
// find's time. While the timed calls run, every file below the client is
// watched for being opened (inotify IN_OPEN); a reuse opens none.
//
// Usage: prepare_bench [files]
// PREPARE_BENCH_PERF="stat -e page-faults" (any perf command and its
// options) attaches perf to the restarted launcher for its timed call only.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dev_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"
#include "timed_call.h"

namespace {

namespace fs = std::filesystem;
using pelmo::bench::Clock;
using pelmo::bench::ms_since;

// Watches every folder of the client but the workspace for files opened.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& client) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, client.c_str(), IN_OPEN);
    for (auto it = fs::recursive_directory_iterator(client);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".pelmo-updater") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) inotify_add_watch(fd_, it->path().c_str(), IN_OPEN);
    }
  }
  ~OpenWatch() { ::close(fd_); }
  // Files (not folders) opened since the last call.
  std::size_t opened_files() {
    std::size_t n = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t len; (len = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR)) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return n;
  }

 private:
  int fd_;
};

// perf attached to `pid` until the returned process is interrupted; none
// unless PREPARE_BENCH_PERF names a perf command.
pid_t attach_perf(std::uint32_t pid) {
  const char* command = std::getenv("PREPARE_BENCH_PERF");
  if (!command || !*command) return -1;
  std::vector<std::string> words = {"perf"};
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  words.push_back("-p");
  words.push_back(std::to_string(pid));
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("perf", argv.data());
    _exit(127);
  }
  // perf needs a moment to attach before the timed call starts.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return child;
}

// The launcher's resident and peak resident memory, from /proc.
std::string resident_memory(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line);
      std::string name;
      long kib = 0;
      fields >> name >> kib;
      out += (out.empty() ? "" : ", ") + name.substr(0, name.size() - 1) + " " +
             std::to_string(kib / 1024) + " MiB";
    }
  }
  return out;
}

void stop_perf(pid_t perf) {
  if (perf <= 0) return;
  kill(perf, SIGINT);
  waitpid(perf, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  pelmo::test::TempDir dir;
  std::string client = dir.file("client");
  if (!pelmo::dev::DevSecurityService::generate_release_folder(client, files)) return 1;
  pelmo::dev::DevSecurityService service;
  if (service.start() < 0 || !service.publish_release_from_folder(client)) return 1;
  std::vector<std::string> env = {"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                                  "LOCALAPPDATA=" + dir.file("local"),
                                  "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)};
  nlohmann::json args = {{"payload", {{"gameWorkingDirectory", client}}}};
  auto timed = [&](pelmo::test::Headless& h, const char* what, OpenWatch& watch) {
    auto [answer, ms] =
        pelmo::bench::timed_call(h, "prepare_client_update", args, std::chrono::seconds(600));
    if (!answer.contains("ok"))
      std::fprintf(stderr, "%s failed: %s\n", what, answer.dump().c_str());
    std::printf("%-34s %9.1f ms  client files opened: %zu\n", what, ms, watch.opened_files());
    return ms;
  };

  double second = 0, restarted = 0;
  {
    pelmo::test::Headless h(env);
    auto start = Clock::now();
    auto first = h.call("prepare_client_update", args, std::chrono::seconds(600));
    if (!first.contains("ok")) {
      std::fprintf(stderr, "the first prepare failed: %s\n", first.dump().c_str());
      return 1;
    }
    std::printf("%zu files; first prepare (full scan) %9.1f ms\n", files, ms_since(start));
    OpenWatch watch(client);
    second = timed(h, "second prepare (kept in memory)", watch);
    std::printf("%-34s %s\n", "launcher memory after it", resident_memory(h.pid()).c_str());
  }
  {
    pelmo::test::Headless h(env);
    h.call("get_client_update_progress");  // started and answering
    OpenWatch watch(client);
    pid_t perf = attach_perf(h.pid());
    restarted = timed(h, "after a restart (prepared-plan.json)", watch);
    stop_perf(perf);
    std::printf("%-34s %s\n", "launcher memory after it", resident_memory(h.pid()).c_str());
  }
  std::string find = "find '" + client + "' -type f -printf '%s %T@\\n' > /dev/null";
  auto start = Clock::now();
  if (std::system(find.c_str()) != 0) return 1;
  double reference = ms_since(start);
  std::printf("%-34s %9.1f ms  (reference)\n", "find -type f -printf '%s %T@'", reference);
  std::printf("ratio: second %.2fx, after a restart %.2fx (target <= 2x)\n", second / reference,
              restarted / reference);
  return 0;
}
