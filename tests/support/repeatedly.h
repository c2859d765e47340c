// A step run again and again on a thread of its own until the end of the
// scope, as another user who keeps shaping a folder while the launcher
// works in it would.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace pelmo::test {

class Repeatedly {
 public:
  explicit Repeatedly(std::function<void()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_.load()) {
            step();
            rounds_.fetch_add(1);
          }
        }) {}
  ~Repeatedly() { stop(); }
  Repeatedly(const Repeatedly&) = delete;
  Repeatedly& operator=(const Repeatedly&) = delete;

  // Ends the loop and waits for its last step.
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  long rounds() const { return rounds_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

}  // namespace pelmo::test
