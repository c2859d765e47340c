// The headless launcher as a real process: its environment, its input and
// the answer lines it writes until it ends.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace pelmo::test {

struct HeadlessOutcome {
  int code = -1;
  std::vector<nlohmann::json> lines;
  std::string err;
};

class Headless {
 public:
  // `env`: NAME=value entries added to (or replacing in) this environment;
  // a bare NAME removes the variable. XDG_RUNTIME_DIR is a private folder
  // unless `env` names one. `wrapper`: a program and its arguments that
  // start the launcher (as support/folder_obstacles.h has one).
  explicit Headless(const std::vector<std::string>& env,
                    const std::vector<std::string>& wrapper = {}) {
    platform::SpawnOptions o;
    o.argv = wrapper;
    o.argv.push_back(PELMO_HEADLESS_PATH);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& x : env) replaced |= x.substr(0, x.find('=')) == name;
      if (!replaced) environment.push_back(entry);
    }
    bool runtime_given = false;
    for (const std::string& x : env) {
      if (x.find('=') != std::string::npos) environment.push_back(x);
      runtime_given |= x.substr(0, x.find('=')) == "XDG_RUNTIME_DIR";
    }
    // Each launcher gets a runtime folder of its own, so that launchers of
    // tests running side by side never meet on one pipe socket.
    if (!runtime_given) environment.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.path());
    o.environment = environment;
    o.stdin_spec = platform::StdioSpec::pipe();
    o.stdout_spec = platform::StdioSpec::pipe();
    o.stderr_spec = platform::StdioSpec::pipe();
    auto child = platform::spawn_process(o);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_ = std::move(child).value();
    fds_[0].fd = child_.stdout_fd();
    fds_[1].fd = child_.stderr_fd();
    open_ = child ? 2 : 0;
  }
  ~Headless() {
    close_input();
    child_.terminate();
  }

  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(child_.stdin_fd(), text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    int fd = child_.take_stdin_fd();
    if (fd >= 0) ::close(fd);
  }

  // Sends one call and waits for its answer (the whole answer line, "id"
  // included); null after the time-out. Answers to other calls that arrive
  // meanwhile are kept for finish().
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return answer(start_call(cmd, args), timeout);
  }

  // Sends one call without waiting; its id, for answer().
  int start_call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    int id = next_id_++;
    calls_[id] = cmd;
    send(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return id;
  }

  // Waits for the answer to the call with this id; null after the time-out.
  nlohmann::json answer(int id, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& line : lines_) {
        if (line.value("id", -1) == id) return line;
      }
      if (!read_some(until)) {
        ADD_FAILURE() << calls_[id] << " got no answer\n" << err_;
        return nullptr;
      }
    }
  }

  // Waits until the program has ended, reading its outputs meanwhile (a
  // program it started may keep them open longer); its exit code, or none
  // after the time-out.
  std::optional<int> wait_for_exit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto status = child_.try_wait();
      if (!status) return std::nullopt;
      if (status->has_value()) return (*status)->code;
      auto step = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      if (!read_some(step) && std::chrono::steady_clock::now() >= until) return std::nullopt;
      if (open_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // When the last byte of the answer line with this id was read, before the
  // line was decoded; none when no such answer has arrived.
  std::optional<std::chrono::steady_clock::time_point> arrival(int id) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].value("id", -1) == id) return arrivals_[i];
    }
    return std::nullopt;
  }

  // What the launcher wrote to its error output so far.
  const std::string& error_output() const { return err_; }

  // Reads both outputs until the program ends; terminates it after the
  // time-out.
  HeadlessOutcome finish(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (open_ > 0) {
      if (!read_some(until)) {
        ADD_FAILURE() << "the headless launcher did not end";
        child_.terminate();
        break;
      }
    }
    HeadlessOutcome out;
    auto status = child_.wait();
    if (status) out.code = status->code;
    out.lines = lines_;
    out.err = err_;
    EXPECT_TRUE(text_.empty()) << "an answer line was left unfinished";
    return out;
  }
  // The launcher's process id (for a profiler to attach to).
  std::uint32_t pid() const { return child_.pid(); }
  // Ends the launcher with SIGKILL while its input is still open, so it gets
  // no chance to clean up, and waits until it is gone.
  void kill() {
    child_.terminate();
    (void)child_.wait();
  }

 private:
  TempDir runtime_dir_;
  // One round of reading whatever either output has; false once the
  // deadline has passed or both outputs have ended.
  bool read_some(std::chrono::steady_clock::time_point until) {
    if (open_ == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds_, 2, static_cast<int>(left.count())) <= 0) return false;
    std::string* sinks[2] = {&text_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = ::read(fds_[i].fd, buf, sizeof buf);
      if (n <= 0) {
        fds_[i].fd = -1;
        --open_;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
    auto read_at = std::chrono::steady_clock::now();
    std::size_t start = 0;
    // Only the bytes read since the last round can hold a new line end: a
    // long answer arrives in many reads.
    for (std::size_t end, from = scanned_; (end = text_.find('\n', from)) != std::string::npos;
         start = from = end + 1) {
      lines_.push_back(nlohmann::json::parse(std::string_view(text_).substr(start, end - start)));
      arrivals_.push_back(read_at);
    }
    text_.erase(0, start);
    scanned_ = text_.size();
    return true;
  }

  platform::ChildProcess child_;
  pollfd fds_[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
  int open_ = 0;
  std::string text_;         // the start of an answer line not yet ended
  std::size_t scanned_ = 0;  // bytes of text_ already searched for a line end
  std::string err_;
  std::vector<nlohmann::json> lines_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;  // one per line
  std::map<int, std::string> calls_;  // the command of each call, for failures
  int next_id_ = 1000000;
};

inline std::map<int, std::vector<nlohmann::json>> by_id(const HeadlessOutcome& o) {
  std::map<int, std::vector<nlohmann::json>> out;
  for (const auto& line : o.lines) out[line.at("id").get<int>()].push_back(line);
  return out;
}

// The paths that a prepare answer's plan repairs, in its order.
inline std::vector<std::string> paths_of(const nlohmann::json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object() || !answer.contains("ok")) return {"(no plan)"};
  for (const nlohmann::json& a : answer.at("ok").value("repairActions", nlohmann::json::array()))
    out.push_back(a.value("path", ""));
  return out;
}

}  // namespace pelmo::test
