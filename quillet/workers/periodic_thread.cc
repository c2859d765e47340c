/*
 * Runs a step in a loop on its own thread, sleeping on a condition variable between steps so that
 * stop() can end the sleep at once.
 */
#include "quillet/workers/periodic_thread.h"

#include <system_error>

#include "quillet/workers/processors.h"

namespace pelmo::quillet {

bool PeriodicThread::start(std::string name, std::chrono::milliseconds interval, FirstStep first,
                           std::function<void()> step) {
  // Set before the thread exists, because run() reads it without the lock.
  step_ = std::move(step);
  try {
    thread_ = std::thread(
        [this, name = std::move(name), interval, first] { run(name, interval, first); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PeriodicThread::run(const std::string& name, std::chrono::milliseconds interval,
                         FirstStep first) {
  name_current_thread(name);
  std::unique_lock lock(mutex_);
  bool wait_first = first == FirstStep::kAfterInterval;
  for (;;) {
    if (wait_first && wake_.wait_for(lock, interval, [&] { return stop_requested_; })) return;
    if (stop_requested_) return;
    wait_first = true;
    // Released during the step, so that stop() can set its flag while a long step is under way.
    lock.unlock();
    step_();
    lock.lock();
  }
}

void PeriodicThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pelmo::quillet
