// Many module clients at once against one pipe socket: each exchange's time
// from connect to reply, and how many got no reply.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/pipe_client.h"

namespace pelmo::test {

struct LoadFigures {
  std::vector<double> micros;  // sorted
  std::size_t unanswered = 0;

  double percentile(double p) const {
    if (micros.empty()) return 0;
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1) + 0.5);
    return micros[std::min(i, micros.size() - 1)];
  }
};

// `total` exchanges of `message` spread over `clients` threads.
inline LoadFigures run_pipe_load(const std::string& path, std::size_t clients, std::size_t total,
                                 const std::string& message) {
  std::vector<std::vector<double>> per(clients);
  std::atomic<std::size_t> next{0}, unanswered{0};
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (next.fetch_add(1) < total) {
        auto start = std::chrono::steady_clock::now();
        auto reply = pipe_exchange(path, message);
        if (!reply || reply->empty()) {
          unanswered.fetch_add(1);
          continue;
        }
        per[c].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
      }
    });
  }
  for (auto& t : threads) t.join();
  LoadFigures out;
  for (auto& v : per) out.micros.insert(out.micros.end(), v.begin(), v.end());
  std::sort(out.micros.begin(), out.micros.end());
  out.unanswered = unanswered.load();
  return out;
}

// Clients that connect, stay silent for `hold`, hang up and connect again
// until `stop` is set.
inline std::vector<std::thread> start_silent_clients(const std::string& path, std::size_t count,
                                                     std::chrono::milliseconds hold,
                                                     const std::atomic<bool>& stop) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&path, hold, &stop] {
      while (!stop.load()) {
        int fd = pipe_connect(path);
        std::this_thread::sleep_for(hold);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  return threads;
}

}  // namespace pelmo::test
