#include "core/tasks.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <cstdio>
#include <thread>

namespace pelmo {

namespace {

// Workers may be held by a long client verification (it sleeps between its
// polls of the hasher), so keep a few even on a small machine.
constexpr std::size_t kMinWorkerThreads = 4;
constexpr std::size_t kBlockingThreads = 8;

}  // namespace

TaskRuntime& TaskRuntime::instance() {
  static TaskRuntime* runtime =
      new TaskRuntime(std::max<std::size_t>(kMinWorkerThreads, std::thread::hardware_concurrency()),
                      kBlockingThreads);
  return *runtime;
}

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(asio::awaitable<void> task) {
  spawn_on(workers_.get_executor(), std::move(task));
}

void TaskRuntime::spawn_on(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a launcher task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a launcher task failed\n");
    }
  });
}

void TaskRuntime::join() {
  workers_.join();
  blocking_.join();
}

void TaskRuntime::shutdown() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace pelmo
