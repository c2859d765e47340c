// Waiting on the GTK main loop, where a window's events, a dialog's answers
// and the page's calls arrive.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>

namespace pelmo::test {

// Runs the main loop until the condition holds; false when it still does
// not after the bound.
inline bool run_main_loop_until(const std::function<bool()>& condition,
                                std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace pelmo::test
