/*
 * Checks the threading helpers by what their threads can be seen to do: jobs count themselves in
 * atomics and note which thread ran them, and the assertions read those marks afterwards. The pool
 * tests cover a plain run and work split from inside a job, the periodic thread is watched while
 * it runs and after it stops, and the processor count is compared with the affinity mask of the
 * calling thread.
 */
#include "quillet/workers/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "quillet/workers/periodic_thread.h"
#include "quillet/workers/processors.h"
#include "support/children.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WorkerPool, RunsEveryJobOnceOnItsNamedThreads) {
  // The longest name, quillet-small15, has 13 + 2 = 15 characters, the most Linux keeps for a
  // thread name beside the closing null; a longer prefix would not fit.
  auto pool = WorkerPool::start("quillet-small", 16);
  ASSERT_TRUE(pool);
  std::vector<std::atomic<int>> runs(500);
  std::mutex mutex;
  std::set<std::string> names;
  (*pool)->run(runs.size(), [&](std::size_t i) {
    runs[i].fetch_add(1);
    std::lock_guard lock(mutex);
    names.insert(current_thread_name());
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  for (const auto& n : names) {
    EXPECT_THAT(n, testing::MatchesRegex("quillet-small([0-9]|1[0-5])"));
    EXPECT_LE(n.size(), 15u);
  }
  EXPECT_NE(current_thread_name().rfind("quillet-small", 0), 0u);  // the caller only waited
}

TEST(WorkerPool, SplitSpreadsNestedWorkOverIdleThreads) {
  auto pool = WorkerPool::start("quillet-large", 2);
  ASSERT_TRUE(pool);
  std::atomic<int> parts{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  (*pool)->run(1, [&](std::size_t) {
    WorkerPool::split(200, [&](std::size_t) {
      // The pause keeps the first thread from finishing every part before the second one wakes:
      // 200 parts of 200 microseconds are at least 40 ms of work for one thread alone.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      parts.fetch_add(1);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  });
  EXPECT_EQ(parts.load(), 200);
  EXPECT_EQ(threads.size(), 2u);
  // Outside a pool the parts run in order on the caller.
  std::vector<std::size_t> order;
  WorkerPool::split(5, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(PeriodicThread, RunsItsStepAndStopsAtOnce) {
  PeriodicThread thread;
  std::atomic<int> steps{0};
  std::string name;
  ASSERT_TRUE(thread.start("quillet-prog", std::chrono::milliseconds(20),
                           PeriodicThread::FirstStep::kAtOnce, [&] {
                             if (steps.fetch_add(1) == 0) name = current_thread_name();
                           }));
  EXPECT_TRUE(pelmo::test::eventually([&] { return steps.load() >= 2; }));
  thread.stop();
  EXPECT_EQ(name, "quillet-prog");
  int after = steps.load();
  // 50 ms spans two intervals of 20 ms, so a thread still running would add a step.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(steps.load(), after);

  // The stop cuts the sleep short: it never waits out an interval, however
  // long, and no step follows it.
  PeriodicThread slow;
  std::atomic<int> slow_steps{0};
  ASSERT_TRUE(slow.start("quillet-prog", std::chrono::minutes(1),
                         PeriodicThread::FirstStep::kAtOnce, [&] { slow_steps.fetch_add(1); }));
  ASSERT_TRUE(pelmo::test::eventually([&] { return slow_steps.load() == 1; }));
  auto started = std::chrono::steady_clock::now();
  slow.stop();
  // Half the one-minute interval: a stop that waited it out would take about 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(slow_steps.load(), 1);
}

TEST(Processors, CountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto pinned = available_processors();
  // The mask goes back before the expectations, so that a wrong count cannot leave this thread
  // pinned to one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(available_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace pelmo::quillet
