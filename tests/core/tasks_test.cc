// The asynchronous runtime: tasks on the workers, blocking calls on their own
// pool, and resumption where the caller was.
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/async.h"

namespace pelmo {
namespace {

TEST(TaskRuntime, SpawnedTasksRunOnWorkers) {
  TaskRuntime& rt = TaskRuntime::instance();
  std::promise<std::thread::id> ran_on;
  // The lambda captures nothing and takes the promise as a parameter. The lambda object is gone
  // when this statement ends, but a coroutine keeps its parameters, so the task can still use them
  // later.
  rt.spawn([](std::promise<std::thread::id>& p) -> asio::awaitable<void> {
    p.set_value(std::this_thread::get_id());
    co_return;
  }(ran_on));
  auto f = ran_on.get_future();
  // The bounded wait turns a task that never runs into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(TaskRuntime, BlockingCallsRunElsewhereAndResumeOnTheWorker) {
  TaskRuntime rt(2, 2);
  struct Seen {
    std::thread::id before, inside, after;
    int value = 0;
  };
  std::promise<Seen> done;
  rt.spawn([](TaskRuntime& r, std::promise<Seen>& p) -> asio::awaitable<void> {
    Seen s;
    s.before = std::this_thread::get_id();
    s.value = co_await r.run_blocking([&s] {
      s.inside = std::this_thread::get_id();
      return 42;
    });
    s.after = std::this_thread::get_id();
    // Covers a blocking call that returns nothing.
    co_await r.run_blocking([] {});
    p.set_value(s);
  }(rt, done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Seen s = f.get();
  EXPECT_EQ(s.value, 42);
  EXPECT_NE(s.inside, s.before);
  // Compared with the blocking thread and not with `before`, since the task need not resume on the
  // same worker.
  EXPECT_NE(s.inside, s.after);
  rt.join();
}

TEST(TaskRuntime, BlockingCallFromAnotherExecutorResumesThere) {
  TaskRuntime rt(1, 1);
  std::thread::id caller;
  std::thread::id resumed;
  // Capturing by reference works here because run_coroutine returns only once the result is there.
  std::string text = test::run_coroutine([&]() -> asio::awaitable<std::string> {
    caller = std::this_thread::get_id();
    std::string r = co_await rt.run_blocking([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::string("done");
    });
    resumed = std::this_thread::get_id();
    co_return r;
  }());
  EXPECT_EQ(text, "done");
  EXPECT_EQ(caller, resumed);
}

TEST(TaskRuntime, ExceptionOfABlockingCallReachesTheAwaiter) {
  TaskRuntime rt(1, 1);
  bool caught = test::run_coroutine([&]() -> asio::awaitable<bool> {
    try {
      // The return type is spelled out because the body only throws and would otherwise be deduced
      // as void.
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
}

TEST(TaskRuntime, JoinWaitsForEveryTask) {
  TaskRuntime rt(2, 1);
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    // Each task is suspended in a blocking call for a while, so join() must also wait for tasks
    // that no worker is running at that moment. Returning early would leave the count below 20.
    rt.spawn([](TaskRuntime& r, std::atomic<int>& n) -> asio::awaitable<void> {
      co_await r.run_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      ++n;
    }(rt, finished));
  }
  rt.join();
  EXPECT_EQ(finished.load(), 20);
}

}  // namespace
}  // namespace pelmo
