// Heap settings for a process that builds and drops JSON documents of tens of
// megabytes.
#pragma once

namespace pelmo::quillet {

// Keeps freed memory for the next document instead of handing it back, and
// asks for huge pages over the heap where the system allows it. On virtual
// machines every first touch of a 4 KiB page is a costly fault, and a rescan of
// a large client is made mostly of such touches otherwise. Call once, first.
void prepare_process_memory();

}  // namespace pelmo::quillet
