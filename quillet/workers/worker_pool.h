// A fixed set of named threads that runs batches of indexed jobs.
//
// A job running on the pool may split its own work over the pool's idle
// threads with split(); the job's thread takes part, so nested work never
// waits for a thread that is busy waiting itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/expected.h"

namespace pelmo::quillet {

class WorkerPool {
 public:
  using Job = std::function<void(std::size_t)>;

  // Threads are named `name_prefix` followed by their index from 0.
  static Expected<std::unique_ptr<WorkerPool>, std::string> start(std::string name_prefix,
                                                                  unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Runs job(0) ... job(count - 1) on the pool and returns when all are done.
  // Called from outside the pool; the caller only waits.
  void run(std::size_t count, const Job& job);

  // Runs job(0) ... job(count - 1) on the calling pool thread and on any idle
  // threads of its pool; without a pool (a plain thread) they run in order
  // on the caller.
  static void split(std::size_t count, const Job& job);

 private:
  struct Batch;
  WorkerPool() = default;
  void worker(unsigned index);
  void execute(const std::shared_ptr<Batch>& batch, bool caller_takes_part);
  bool claim(std::shared_ptr<Batch>& batch, std::size_t& index);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::vector<std::shared_ptr<Batch>> batches_;  // newest last: nested work first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pelmo::quillet
