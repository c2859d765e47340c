// A program the test starts itself, with extra environment variables and its
// output sent to a file; ended by its own id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up on PATH) with this process's environment plus
  // `env`; standard output and error go to `log_file`, or stay this
  // process's when it is empty.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& log_file, std::string* error);
  pid_t pid() const { return pid_; }

  // The exit code once it has ended within the time-out (128 + signal for a
  // signal), else none.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after two seconds; reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace pelmo::test
