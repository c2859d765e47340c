// What the launcher's processes use, read from /proc: the WebKit page
// processes below a program, and the CPU time and resident memory of a
// process with all its threads (under a virtual display the compositing
// runs in the page process's own llvmpipe threads).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace pelmo::test {

// Every process below `root`, not `root` itself.
std::vector<pid_t> descendants_of(pid_t root);

// The WebKit web processes (the pages) below `root`.
std::vector<pid_t> page_processes_below(pid_t root);

struct ProcessUsage {
  // User and system time of all the process's threads so far.
  double cpu_seconds = 0;
  double rss_mib = 0;
};

// Zero usage for a process that is gone.
ProcessUsage usage_of(pid_t pid);

// The CPU the processes used during `period`, in cores (1.0 is one core
// busy the whole time), counting only those alive at both ends.
double cores_used(const std::vector<pid_t>& pids, std::chrono::milliseconds period);

}  // namespace pelmo::test
