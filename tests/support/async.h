// Runs a coroutine of the launcher to completion from a test.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace pelmo::test {

template <class T>
T run_coroutine(asio::awaitable<T> coroutine) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(coroutine), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace pelmo::test
