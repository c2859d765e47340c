// One cycle is a start of the game and its stop, until the launcher has
// settled it: through the launcher (launch_game_without_session, the stop
// with a reason, the process state polled until the game is gone) and
// bare (spawn, SIGKILL, wait). Prints median and p99 of each and the ratio.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/security_api_client.h"
#include "core/state.h"
#include "platform/process.h"
#include "services/launch_service.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  return {at(0.5), at(0.99)};
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Children of this process that have ended and were never reaped.
int zombies() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  const std::string self = std::to_string(::getpid());
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    std::string rest = line.substr(close + 4);
    std::string ppid = rest.substr(0, rest.find(' '));
    if (state == 'Z' && ppid == self) ++count;
  }
  ::closedir(proc);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  pelmo::test::TempDir dir;
  const std::string folder = dir.file("game");
  std::filesystem::create_directories(folder + "/bin64");
  // A copy: the launch follows no link to its program.
  std::filesystem::copy_file(PELMO_FAKE_GAME_PATH, folder + "/bin64/RUVO.bin");
  std::filesystem::permissions(folder + "/bin64/RUVO.bin", std::filesystem::perms(0755));
  ::setenv("FAKE_GAME_RECORD", "/dev/null", 1);

  auto state = pelmo::make_launcher_state(
      pelmo::api::build_security_api_client("http://127.0.0.1:9").value());
  pelmo::LaunchGameInput input;
  input.game_working_directory = folder;

  std::vector<double> launcher, bare;
  for (int i = 0; i < cycles; ++i) {
    auto start = Clock::now();
    auto launched =
        pelmo::services::launch_game_without_session(pelmo::copy_launcher_state(state), input);
    if (!launched) {
      std::fprintf(stderr, "launch failed: %s\n", launched.error().message.c_str());
      return 1;
    }
    if (!pelmo::stop_game_with_reason(state, "BENCH_STOP", "")) return 1;
    for (;;) {
      auto snapshot = pelmo::game_process_snapshot(state);
      if (!snapshot) return 1;
      if (!snapshot->is_running) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    launcher.push_back(since(start));

    start = Clock::now();
    pelmo::platform::SpawnOptions options;
    options.argv = {folder + "/bin64/RUVO.bin"};
    options.working_directory = folder;
    options.stdout_spec = pelmo::platform::StdioSpec::null();
    auto child = pelmo::platform::spawn_process(options);
    if (!child) return 1;
    child->terminate();
    if (!child->wait()) return 1;
    bare.push_back(since(start));
  }
  // The reaper may still be on its way to the last ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int left = zombies();

  Figures l = figures(launcher), b = figures(bare);
  std::printf("%d launch/stop cycles of the fake game\n", cycles);
  std::printf("  %-30s median %7.3f ms   p99 %7.3f ms\n", "through the launcher", l.median_ms,
              l.p99_ms);
  std::printf("  %-30s median %7.3f ms   p99 %7.3f ms\n", "bare spawn + terminate + wait",
              b.median_ms, b.p99_ms);
  std::printf("  median ratio %.2fx (target at most 2x); zombies left: %d\n",
              l.median_ms / b.median_ms, left);
  return left == 0 ? 0 : 1;
}
