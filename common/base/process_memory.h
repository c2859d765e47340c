// Heap settings for a process that builds and drops JSON documents of tens of
// megabytes: the client file hasher and the launcher.
#pragma once

namespace pelmo {

enum class HeapArenas {
  kPerThread,  // glibc's default: threads may take heaps of their own
  kOne,        // every thread allocates from the one reserved heap
};

// Keeps freed memory for the next document instead of handing it back, and
// asks for huge pages over the heap where the system allows it. On virtual
// machines every first touch of a 4 KiB page is a costly fault, and a large
// document is made mostly of such touches otherwise. Only the main heap is
// reserved this way: a process whose large documents are built on other
// threads asks for kOne. Call once, first, before any thread starts.
void prepare_process_memory(HeapArenas arenas = HeapArenas::kPerThread);

}  // namespace pelmo
