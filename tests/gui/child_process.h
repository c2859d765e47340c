// A program the test starts itself, with extra environment variables and its
// output sent to a file; ended by its own id.
//
// The program runs under a keeper of its own, a small process between the
// test and the program that adopts whatever the program leaves behind
// (WebKitWebDriver starts the launcher, which starts WebKit's processes and
// perhaps a game or an installer in a session of its own). Whichever way
// the test ends, nothing the program started outlives it: when the program
// ends, the keeper ends everything left below it; when the test asks it to
// stop, or the test program itself dies (a crash, an abort, a kill at a
// time limit), the keeper stops the program the same way and then ends the
// rest.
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
  // process's when it is empty. False, with the reason, when the program
  // could not be started. Once stopped it may be started again, and the
  // new program is stopped in its turn.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& log_file, std::string* error);
  // The keeper's id: the program is its only child, and everything the
  // program starts lies below it.
  pid_t pid() const { return pid_; }

  // The program's exit code once it and all it left behind have ended
  // within the time-out (128 + signal for a signal), else none.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM to the program, SIGKILL after two seconds, then SIGKILL to
  // whatever it left; reaps the keeper.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace pelmo::test
