// The launcher's asynchronous runtime: a pool of worker threads that runs the
// command tasks, the pipe server and the other background work, and a
// separate pool for blocking calls (native dialogs, the installer start) so
// that they never hold up a worker.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelmo {

class TaskRuntime {
 public:
  // The runtime the launcher uses. Created on first use and never destroyed:
  // tasks may still be running when the process ends.
  static TaskRuntime& instance();

  TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::any_io_executor executor() { return workers_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Starts the task on a worker; nobody awaits it. An exception that escapes
  // the task is reported on the error output and goes no further.
  void spawn(asio::awaitable<void> task);
  // The same on another executor of the workers (a strand, for a task whose
  // operations must never run side by side).
  void spawn_on(asio::any_io_executor executor, asio::awaitable<void> task);

  // Runs `f` on the blocking pool and resumes the awaiting coroutine on its
  // own executor (a worker, for a task) with f's result.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F f);

  // Waits until every task and blocking call has finished; then the runtime
  // takes no more work.
  void join();
  // Asks every thread to stop after its current handler and waits for them;
  // work not yet started is dropped.
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

namespace detail {

// The blocking call's value travels as an optional so that the completion
// signature can carry "no value" beside an exception.
template <class R>
struct BlockingOutcome {
  using Signature = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingOutcome<void> {
  using Signature = void(std::exception_ptr);
};

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> TaskRuntime::run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  using Signature = typename detail::BlockingOutcome<R>::Signature;
  auto initiate = [this](auto handler, F fn) {
    // Tracked, so that the awaiting side's executor keeps running (an
    // io_context would otherwise return from run() while we block).
    auto resume_on = asio::prefer(asio::get_associated_executor(handler, executor()),
                                  asio::execution::outstanding_work.tracked);
    asio::post(blocking_, [handler = std::move(handler), fn = std::move(fn), resume_on]() mutable {
      std::exception_ptr error;
      if constexpr (std::is_void_v<R>) {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
        asio::post(resume_on,
                   [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        std::optional<R> value;
        try {
          value.emplace(fn());
        } catch (...) {
          error = std::current_exception();
        }
        asio::post(resume_on,
                   [handler = std::move(handler), error, value = std::move(value)]() mutable {
                     std::move(handler)(error, std::move(value));
                   });
      }
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), Signature>(
        initiate, asio::use_awaitable, std::move(f));
  } else {
    std::optional<R> value =
        co_await asio::async_initiate<decltype(asio::use_awaitable), Signature>(
            initiate, asio::use_awaitable, std::move(f));
    co_return std::move(*value);
  }
}

// The same on the process's runtime. `f` captures by reference only: the
// awaiting frame outlives the call, and g++ 12 mishandles temporaries with
// destructors inside a co_await.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F f) {
  co_return co_await TaskRuntime::instance().run_blocking(std::move(f));
}

}  // namespace pelmo
