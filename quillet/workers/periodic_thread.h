// A named background thread that repeats one step at a fixed interval. Its
// sleep is cut short by stop(), so a short run never waits out an interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pelmo::quillet {

class PeriodicThread {
 public:
  enum class FirstStep { kAtOnce, kAfterInterval };

  PeriodicThread() = default;
  ~PeriodicThread() { stop(); }
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // False when the thread cannot be started.
  bool start(std::string name, std::chrono::milliseconds interval, FirstStep first,
             std::function<void()> step);

  // Wakes the thread and waits for it; the step does not run again (a step
  // under way is finished first).
  void stop();

 private:
  void run(const std::string& name, std::chrono::milliseconds interval, FirstStep first);

  std::function<void()> step_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_requested_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace pelmo::quillet
