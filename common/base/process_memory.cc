#include "common/base/process_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace pelmo {

void prepare_process_memory(HeapArenas arenas) {
  if (arenas == HeapArenas::kOne) mallopt(M_ARENA_MAX, 1);
  constexpr std::size_t kHugePage = 2u << 20;
  constexpr std::size_t kReserve = 256u << 20;
  // Large blocks come from the heap too, so their pages are reused rather
  // than mapped and unmapped for every document.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // One allocation past the heap's top makes it grow by the reserve.
  void* volatile grow = std::malloc(1 << 20);  // volatile: the pair must not be optimised away
  std::free(grow);
  auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  if (after > start + kHugePage) {
    (void)madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
  }
}

}  // namespace pelmo
