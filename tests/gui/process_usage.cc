/*
 * Reads the process tree, CPU time and resident memory from Linux's /proc. The tree walk feeds the
 * search for page processes, and the cores figure comes from two usage readings with a sleep
 * between them. A process file that cannot be opened gives no pids or zero figures.
 */
#include "process_usage.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace pelmo::test {

std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> tree{root};
  // The list is also the queue: children found are appended and visited in turn. It is walked by
  // index because appending may move the items. Each thread lists its own children, so every task
  // is read.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      for (pid_t child; in >> child;) tree.push_back(child);
    }
  }
  tree.erase(tree.begin());
  return tree;
}

std::vector<pid_t> page_processes_below(pid_t root) {
  std::vector<pid_t> out;
  for (pid_t pid : descendants_of(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps 15 characters of the name.
    if (name.starts_with("WebKitWebProces")) out.push_back(pid);
  }
  return out;
}

ProcessUsage usage_of(pid_t pid) {
  ProcessUsage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(proc + "/stat");
  std::string stat;
  std::getline(stat_file, stat);
  // The fields after the name, which may hold spaces and brackets: state is
  // the third field, user and system time the 14th and 15th.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return usage;
  // Skips the bracket and the space, so the first word read is field 3: "12 (a) b) S 1" leaves "S
  // 1".
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // The times are in clock ticks: 250 ticks at 100 a second are 2.5 seconds.
  usage.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      usage.rss_mib = static_cast<double>(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024.0;
    }
  }
  return usage;
}

double cores_used(const std::vector<pid_t>& pids, std::chrono::milliseconds period) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(usage_of(pid).cpu_seconds);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(period);
  // The time is measured, since a sleep may last longer than asked.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  double used = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const double after = usage_of(pids[i]).cpu_seconds;
    // A process that ended meanwhile reads 0 afterwards and drops out here, so it cannot pull the
    // sum down.
    if (before[i] > 0 && after >= before[i]) used += after - before[i];
  }
  return used / elapsed.count();
}

}  // namespace pelmo::test
