// When the window restarts its page: after the bound of silence counted
// from the first word that the process stopped answering, never for a page
// that answered again meanwhile, and within one budget of restarts for
// deaths and hangs together.
#include "window/page_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmo::window {
namespace {

using Step = PageWatch::Step;
using std::chrono::milliseconds;

enum class Kind { kSilent, kAnswers, kLook, kDied };

struct Event {
  Kind kind;
  milliseconds at{0};
  Step expected = Step::kNothing;  // of a look or a death
};

struct Case {
  const char* name;
  std::vector<Event> events;
};

constexpr milliseconds kBound = kUnansweredPageBound;
constexpr milliseconds kTick{1};

std::vector<Event> hangs(int count, milliseconds from) {
  std::vector<Event> out;
  for (int i = 0; i < count; ++i) {
    const milliseconds start = from + i * 2 * kBound;
    out.push_back({Kind::kSilent, start});
    out.push_back({Kind::kLook, start + kBound, Step::kRestart});
  }
  return out;
}

TEST(PageWatch, RestartsAPageSilentForTheBoundWithinOneBudget) {
  std::vector<Case> cases = {
      {"silent just short of the bound, then at it",
       {{Kind::kSilent, milliseconds(0)},
        {Kind::kLook, kBound - kTick},
        {Kind::kLook, kBound, Step::kRestart},
        // restarted: the new process is not silent
        {Kind::kLook, 3 * kBound}}},
      {"a second word of silence does not move its start",
       {{Kind::kSilent, milliseconds(0)},
        {Kind::kSilent, kBound - kTick},
        {Kind::kLook, kBound, Step::kRestart}}},
      {"answering again before the bound starts the count afresh",
       {{Kind::kSilent, milliseconds(0)},
        {Kind::kAnswers, kBound - kTick},
        {Kind::kLook, kBound},
        {Kind::kSilent, kBound + kTick},
        {Kind::kLook, 2 * kBound},
        {Kind::kLook, 2 * kBound + kTick, Step::kRestart}}},
      {"a page that answers is never restarted", {{Kind::kLook, 10 * kBound}}},
  };
  // Deaths and hangs draw on one budget; once it is spent the page is left.
  Case budget{"deaths and hangs share the restarts", {}};
  for (int i = 0; i + 1 < kMostPageRestarts; ++i)
    budget.events.push_back({Kind::kDied, milliseconds(0), Step::kRestart});
  for (const Event& e : hangs(1, milliseconds(0))) budget.events.push_back(e);
  budget.events.push_back({Kind::kDied, 3 * kBound, Step::kLeave});
  budget.events.push_back({Kind::kSilent, 4 * kBound});
  budget.events.push_back({Kind::kLook, 5 * kBound, Step::kLeave});
  cases.push_back(budget);
  Case spent{"hangs alone spend it too", hangs(kMostPageRestarts, milliseconds(0))};
  spent.events.push_back({Kind::kSilent, 100 * kBound});
  spent.events.push_back({Kind::kLook, 101 * kBound, Step::kLeave});
  cases.push_back(spent);

  const PageWatch::Clock::time_point origin{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageWatch watch;
    int n = 0;
    for (const Event& e : c.events) {
      SCOPED_TRACE("event " + std::to_string(n++));
      const auto at = origin + e.at;
      switch (e.kind) {
        case Kind::kSilent:
          watch.answering(false, at);
          EXPECT_TRUE(watch.silent());
          break;
        case Kind::kAnswers:
          watch.answering(true, at);
          EXPECT_FALSE(watch.silent());
          break;
        case Kind::kLook:
          EXPECT_EQ(watch.look(at), e.expected);
          break;
        case Kind::kDied:
          EXPECT_EQ(watch.died(), e.expected);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo::window
