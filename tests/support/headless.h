// The headless launcher as a real process: its environment, its input and
// the answer lines it writes until it ends.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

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
  // a bare NAME removes the variable.
  explicit Headless(const std::vector<std::string>& env) {
    platform::SpawnOptions o;
    o.argv = {PELMO_HEADLESS_PATH};
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& x : env) replaced |= x.substr(0, x.find('=')) == name;
      if (!replaced) environment.push_back(entry);
    }
    for (const std::string& x : env) {
      if (x.find('=') != std::string::npos) environment.push_back(x);
    }
    o.environment = environment;
    o.stdin_spec = platform::StdioSpec::pipe();
    o.stdout_spec = platform::StdioSpec::pipe();
    o.stderr_spec = platform::StdioSpec::pipe();
    auto child = platform::spawn_process(o);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_ = std::move(child).value();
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

  // Sends one call and reads answers until the one with this id arrives
  // (null after the time-out); the other answers are kept for finish().
  nlohmann::json call(int id, const std::string& cmd, const nlohmann::json& args,
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
    send(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return answer(id, timeout);
  }

  // Reads answers until the one with this id arrives; null after the
  // time-out. Each answer is handed out once.
  nlohmann::json answer(int id, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t end; (end = text_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
        auto line = nlohmann::json::parse(text_.substr(scanned_, end - scanned_));
        unclaimed_.emplace(line.value("id", -1), line);
      }
      if (auto it = unclaimed_.find(id); it != unclaimed_.end()) {
        nlohmann::json line = it->second;
        unclaimed_.erase(it);
        return line;
      }
      if (std::chrono::steady_clock::now() > until || !read_some(10)) return nullptr;
    }
  }

  // Waits until the program has ended, reading its outputs meanwhile; its
  // exit code, or none after the time-out.
  std::optional<int> wait_for_exit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto status = child_.try_wait();
      if (!status) return std::nullopt;
      if (status->has_value()) return (*status)->code;
      read_some(5);
    }
    return std::nullopt;
  }

  // Reads both outputs until the program ends; terminates it after the
  // time-out.
  HeadlessOutcome finish(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    HeadlessOutcome out;
    std::string text = std::move(text_);
    out.err = std::move(err_);
    pollfd fds[2] = {{child_.stdout_fd(), POLLIN, 0}, {child_.stderr_fd(), POLLIN, 0}};
    std::string* sinks[2] = {&text, &out.err};
    auto until = std::chrono::steady_clock::now() + timeout;
    int open = 2;
    while (open > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "the headless launcher did not end";
        child_.terminate();
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
        } else {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    auto status = child_.wait();
    if (status) out.code = status->code;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    EXPECT_EQ(start, text.size()) << "an answer line was left unfinished";
    return out;
  }

 private:
  // Reads what either output holds within `wait_ms`; false once both ended.
  bool read_some(int wait_ms) {
    pollfd fds[2] = {{child_.stdout_fd(), POLLIN, 0}, {child_.stderr_fd(), POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    if (poll(fds, 2, wait_ms) <= 0) return true;
    std::string* sinks[2] = {&text_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  platform::ChildProcess child_;
  std::string text_;  // answers read before finish()
  std::size_t scanned_ = 0;
  std::multimap<int, nlohmann::json> unclaimed_;
  std::string err_;
};

inline std::map<int, std::vector<nlohmann::json>> by_id(const HeadlessOutcome& o) {
  std::map<int, std::vector<nlohmann::json>> out;
  for (const auto& line : o.lines) out[line.at("id").get<int>()].push_back(line);
  return out;
}

}  // namespace pelmo::test
