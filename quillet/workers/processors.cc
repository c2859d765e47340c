/*
 * Counts the processors open to the hasher, from a pinned source if one is set and otherwise from
 * the affinity mask, and names threads.
 */
#include "quillet/workers/processors.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <string>

namespace pelmo::quillet {

namespace {

std::optional<unsigned> affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<unsigned>(n);
}

std::atomic<ProcessorCountSource> g_source{nullptr};

}  // namespace

std::optional<unsigned> available_processors() {
  // A pinned source has the last word: when it returns none, the affinity mask is not asked.
  if (auto source = g_source.load()) return source();
  return affinity_count();
}

void set_processor_count_source(ProcessorCountSource source) { g_source.store(source); }

void name_current_thread(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace pelmo::quillet
