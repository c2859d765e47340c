// Collects the answers that commands send, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/shell.h"

namespace pelmo::test {

class AnswerSink {
 public:
  // The answer function of call number `id`.
  std::function<void(CommandAnswer)> answer_for(int id) {
    return [this, id](CommandAnswer a) {
      std::lock_guard lock(mu_);
      answers_[id].push_back(std::move(a));
      ++count_;
      cv_.notify_all();
    };
  }

  // Waits until `n` answers in all have arrived; false on time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

  std::vector<CommandAnswer> of(int id) const {
    std::lock_guard lock(mu_);
    auto it = answers_.find(id);
    return it == answers_.end() ? std::vector<CommandAnswer>{} : it->second;
  }

  std::size_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, std::vector<CommandAnswer>> answers_;
  std::size_t count_ = 0;
};

}  // namespace pelmo::test
