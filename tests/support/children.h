// What the test process knows of its own child processes, read from /proc.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pelmo::test {

// The children of every thread of this process.
inline std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

// The state letter of the process ('R', 'S', 'Z', ...), or 0 when it is gone.
inline char process_state(pid_t pid) {
  std::string stat;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n > 0) stat.assign(buf, static_cast<std::size_t>(n));
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

inline std::vector<pid_t> own_zombies() {
  std::vector<pid_t> out;
  for (pid_t pid : own_children()) {
    if (process_state(pid) == 'Z') out.push_back(pid);
  }
  return out;
}

// Polls until the condition holds; false when it still does not after the
// time-out.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// The children of every thread of another process.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

// The processes that hold a whole-file lock (flock) on the file or folder
// of this inode, and those that wait for one, as /proc/locks lists them.
struct FileLocks {
  std::vector<pid_t> holders;
  std::vector<pid_t> waiters;
};
inline FileLocks flock_users(ino_t inode) {
  FileLocks out;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF", a waiter with "->"
    // after the number.
    std::istringstream words(line);
    std::string number, kind, mode, access, device;
    pid_t pid = 0;
    words >> number >> kind;
    bool waiting = kind == "->";
    if (waiting) words >> kind;
    if (!(words >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    auto colon = device.rfind(':');
    if (colon == std::string::npos || device.substr(colon + 1) != std::to_string(inode)) continue;
    (waiting ? out.waiters : out.holders).push_back(pid);
  }
  return out;
}

// Gone, or dead and waiting to be reaped by someone.
inline bool is_dead(pid_t pid) {
  char s = process_state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

}  // namespace pelmo::test
