// What the window does about its page's process. One that died of itself
// (a crash, the memory limit) would leave the window blank for good, and one
// that has stopped answering leaves the player a page that takes no click,
// no key and no typed letter while its animations, drawn by the compositor,
// keep moving: either way the page starts again in a new process, as after a
// reload. A page that keeps dying or hanging is left as it is after a few
// restarts, so that a fault in the page cannot start it again without end.
#pragma once

#include <chrono>

namespace pelmo::window {

// How long the page's process may go without answering (after WebKit's own
// wait before it calls the process unresponsive) before it is ended.
inline constexpr std::chrono::seconds kUnansweredPageBound{5};
// Restarts of the page in one run, for deaths and hangs together.
inline constexpr int kMostPageRestarts = 3;

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step {
    kNothing,
    kRestart,  // end the process if it still runs, and load the page again
    kLeave,    // the restarts are spent: the page stays as it is
  };

  // WebKit's word on the page's process: it answers, or it stopped
  // answering at `at`.
  void answering(bool answers, Clock::time_point at) {
    if (answers) {
      silent_ = false;
    } else if (!silent_) {
      silent_ = true;
      silent_since_ = at;
    }
  }

  bool silent() const { return silent_; }

  // What a look at the page at `now` calls for: a restart once it has not
  // answered for the bound.
  Step look(Clock::time_point now) {
    if (!silent_ || now - silent_since_ < kUnansweredPageBound) return Step::kNothing;
    silent_ = false;
    return restart();
  }

  // The page's process died of itself.
  Step died() {
    silent_ = false;
    return restart();
  }

 private:
  Step restart() {
    if (restarts_ == kMostPageRestarts) return Step::kLeave;
    ++restarts_;
    return Step::kRestart;
  }

  bool silent_ = false;
  Clock::time_point silent_since_{};
  int restarts_ = 0;
};

}  // namespace pelmo::window
