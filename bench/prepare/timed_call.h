// Times of the prepare benchmarks: since a moment, and of one call to the
// headless launcher.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "support/headless.h"

namespace pelmo::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One call, timed up to the last byte of its answer on the launcher's
// output: the harness's own decoding of a large answer is not the
// launcher's. The answer (null after the time-out) and its time.
inline std::pair<nlohmann::json, double> timed_call(test::Headless& h, const std::string& command,
                                                    const nlohmann::json& args,
                                                    std::chrono::seconds timeout) {
  auto start = Clock::now();
  int id = h.start_call(command, args);
  nlohmann::json answer = h.answer(id, timeout);
  double ms =
      std::chrono::duration<double, std::milli>(h.arrival(id).value_or(Clock::now()) - start)
          .count();
  return {std::move(answer), ms};
}

}  // namespace pelmo::bench
