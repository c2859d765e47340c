// Runs a coroutine of the launcher to completion from a test.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/tasks.h"

namespace pelmo::test {

template <class T>
T run_coroutine(asio::awaitable<T> coroutine) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(coroutine), asio::use_future);
  io.run();
  return future.get();
}

// The same as the launcher runs a command: a task on the runtime's pool of
// worker threads, so that its steps resume on whichever thread is free.
template <class T>
T run_on_runtime(asio::awaitable<T> coroutine) {
  auto future =
      asio::co_spawn(TaskRuntime::instance().executor(), std::move(coroutine), asio::use_future);
  return future.get();
}

}  // namespace pelmo::test
