// The repair downloads as jobs: a lazy sequence with one job per repair
// action, and a buffer that keeps at most N of them running and collects
// their results in the order they finish.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "models/app_error.h"
#include "models/update_plan.h"
#include "state.h"
#include "updater/placing.h"

namespace pelmo::api {
class DownloadClient;
}

namespace pelmo::updater {

template <class R>
using Job = std::function<asio::awaitable<R>()>;
// Each call hands out the next job, not yet started, or none at the end.
template <class R>
using JobSequence = std::function<std::optional<Job<R>>()>;

// Runs the jobs of `sequence` on the awaiting coroutine's executor, at most
// `limit` (at least 1) at a time, taking the next one whenever one finishes,
// and returns every result in the order of finishing. An exception that
// escapes a job is rethrown once every running job has ended.
template <class R>
asio::awaitable<std::vector<R>> run_jobs_buffered(JobSequence<R> sequence, std::size_t limit) {
  if (limit == 0) limit = 1;
  auto executor = co_await asio::this_coro::executor;
  struct Shared {
    Shared(asio::any_io_executor ex, std::size_t capacity) : done(ex, capacity) {}
    asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)> done;
    std::vector<std::optional<R>> results;
    std::vector<std::exception_ptr> errors;
  };
  auto shared = std::make_shared<Shared>(executor, limit);
  auto start = [&](Job<R> job) {
    std::size_t index = shared->results.size();
    shared->results.emplace_back();
    shared->errors.emplace_back();
    asio::co_spawn(
        executor,
        [](std::shared_ptr<Shared> s, std::size_t i, Job<R> j) -> asio::awaitable<void> {
          try {
            s->results[i].emplace(co_await j());
          } catch (...) {
            s->errors[i] = std::current_exception();
          }
          // Never more messages in flight than running jobs: it always fits.
          (void)s->done.try_send(asio::error_code{}, i);
        }(shared, index, std::move(job)),
        asio::detached);
  };
  std::size_t running = 0;
  bool exhausted = false;
  auto fill = [&] {
    while (!exhausted && running < limit) {
      auto job = sequence();
      if (!job) {
        exhausted = true;
        break;
      }
      ++running;
      start(std::move(*job));
    }
  };
  std::vector<R> finished;
  std::exception_ptr first_error;
  fill();
  while (running > 0) {
    std::size_t index = co_await shared->done.async_receive(asio::use_awaitable);
    --running;
    if (shared->errors[index]) {
      if (!first_error) first_error = shared->errors[index];
      exhausted = true;  // start nothing more
    } else {
      finished.push_back(std::move(*shared->results[index]));
      shared->results[index].reset();
    }
    fill();
  }
  if (first_error) std::rethrow_exception(first_error);
  co_return finished;
}

// What one download job runs: the launcher state, the shared download
// client, the staging folder and its repair action.
using DownloadRoutine = std::function<asio::awaitable<Result<StagedRepairFile>>(
    LauncherState, std::shared_ptr<api::DownloadClient>, std::string, ClientUpdateRepairActionOutput)>;

// One job per action, in list order, each with its own copies of the state,
// the client handle and the staging path; creating a job starts nothing.
JobSequence<Result<StagedRepairFile>> build_download_futures(std::vector<ClientUpdateRepairActionOutput> actions,
                                                             const LauncherState& state,
                                                             std::shared_ptr<api::DownloadClient> client,
                                                             std::string staging, DownloadRoutine routine);

}  // namespace pelmo::updater
