/*
 * Computes a file's BLAKE3 digest, either in one pass until end of file or over exactly the length
 * recorded at opening. The fixed-length path runs on the calling thread, or is cut into 1 MiB
 * segments whose chaining values are worked out by pool tasks and merged into the root. These
 * paths share one read buffer per thread, so its bytes have to be hashed before that thread reads
 * again. Size and processor count choose the path, and failures come back as text naming the file.
 */
#include "quillet/hashing/file_hash.h"

#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "quillet/hashing/blake3_tree.h"
#include "quillet/workers/processors.h"
#include "quillet/workers/worker_pool.h"

namespace pelmo::quillet {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// A subtree per task of the parallel mode: a power of two of chunks that
// fills the thread's buffer.
constexpr std::size_t kSegmentSize = kBufferSize;
// A segment's first chunk index is its byte offset divided by the chunk length, so segments have
// to begin on chunk boundaries.
static_assert(kSegmentSize % kBlake3ChunkLen == 0);

// Memory from aligned_alloc goes back through free; unique_ptr would call delete by default.
struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// One read buffer per thread, reused for every file it hashes.
std::uint8_t* thread_buffer() {
  // Allocated on a thread's first call and freed when the thread exits. aligned_alloc wants a size
  // that is a multiple of the alignment, which 1 MiB is of 4096.
  thread_local std::unique_ptr<std::uint8_t, FreeDeleter> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, kBufferSize)));
  return buffer.get();
}

const char kTruncated[] = "the file became shorter while it was read";

std::string finish(blake3_hasher& hasher) {
  Blake3Digest digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return to_hex(digest);
}

// Reads until a read returns 0 bytes, so the digest covers the length found while reading, not the
// size known at opening. A short read is no error: just the bytes received are hashed.
Expected<std::string, std::string> hash_buffered(const ClientFile& file) {
  auto opened = open_client_file(file);
  if (!opened) return unexpected("Failed to open '" + file.display + "': " + opened.error());
  int fd = opened->fd.get();
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint8_t* buf = thread_buffer();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    auto n = read_some(fd, buf, kBufferSize);
    if (!n) return unexpected("Failed to read '" + file.display + "': " + error_text(n.error()));
    if (*n == 0) break;
    blake3_hasher_update(&hasher, buf, *n);
  }
  return finish(hasher);
}

// The file's first `size` bytes, in order, on this thread.
Expected<std::string, std::string> hash_span_serial(int fd, std::uint64_t size) {
  std::uint8_t* buf = thread_buffer();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (std::uint64_t offset = 0; offset < size;) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size - offset));
    auto got = read_at(fd, buf, want, offset);
    if (!got) return unexpected(error_text(got.error()));
    // Going on would hash `want` bytes, of which the tail is left over from an earlier read.
    if (*got < want) return unexpected(std::string(kTruncated));
    blake3_hasher_update(&hasher, buf, want);
    offset += want;
  }
  return finish(hasher);
}

Expected<std::string, std::string> hash_span_parallel(int fd, std::uint64_t size) {
  // Also keeps size 0 out of the segment code: the serial loop then runs zero times and gives the
  // digest of empty input.
  if (size <= kSegmentSize) return hash_span_serial(fd, size);
  // Rounds up: 2,500,000 bytes give 3 segments, the last one 402,848 bytes long.
  std::size_t segments = static_cast<std::size_t>((size + kSegmentSize - 1) / kSegmentSize);
  // One slot per segment: tasks write without a lock, and the subtrees stay in file order
  // whichever task ends first.
  std::vector<ChainingValue> cvs(segments);
  std::atomic<int> failure{0};  // an error number, or -1 for a short file
  WorkerPool::split(segments, [&](std::size_t i) {
    if (failure.load(std::memory_order_relaxed) != 0) return;
    std::uint64_t offset = static_cast<std::uint64_t>(i) * kSegmentSize;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSegmentSize, size - offset));
    std::uint8_t* buf = thread_buffer();
    auto got = read_at(fd, buf, want, offset);
    if (!got || *got < want) {
      int expected = 0;
      // Succeeds just while the value is still 0, so the first failure is the one reported.
      failure.compare_exchange_strong(expected, got ? -1 : got.error());
      return;
    }
    // BLAKE3 mixes the chunk's position into its value, so the subtree needs its first chunk
    // index: with 1024-byte chunks, segment 2 starts at chunk 2048.
    cvs[i] = subtree_chaining_value({buf, want}, offset / kBlake3ChunkLen);
  });
  if (int f = failure.load()) return unexpected(f < 0 ? std::string(kTruncated) : error_text(f));
  return to_hex(root_from_subtrees(cvs));
}

Expected<std::string, std::string> hash_mapped(const ClientFile& file, bool parallel) {
  auto fail = [&](const std::string& error) {
    return unexpected("Failed to hash '" + file.display + "': " + error);
  };
  auto opened = open_client_file(file);
  if (!opened) return fail(opened.error());
  auto digest = parallel ? hash_span_parallel(opened->fd.get(), opened->size)
                         : hash_span_serial(opened->fd.get(), opened->size);
  if (!digest) return fail(digest.error());
  return digest;
}

}  // namespace

Expected<std::string, std::string> hash_file(const ClientFile& file, HashMode mode) {
  switch (mode) {
    case HashMode::kBuffered:
      return hash_buffered(file);
    case HashMode::kMapped:
      return hash_mapped(file, false);
    case HashMode::kMappedParallel:
      break;
  }
  return hash_mapped(file, true);
}

HashMode hash_mode_for(std::uint64_t size, std::optional<unsigned> processors) {
  // An unknown processor count is treated like a single one: a 64 MiB file is then hashed as
  // kMapped, and as kMappedParallel from two processors on.
  bool parallel_capable = processors && *processors >= 2;
  if (parallel_capable && size >= kParallelThreshold) return HashMode::kMappedParallel;
  if (size >= kMappedThreshold) return HashMode::kMapped;
  return HashMode::kBuffered;
}

Expected<std::string, std::string> select_hash_strategy(const ClientFile& file,
                                                        std::uint64_t size) {
  return hash_file(file, hash_mode_for(size, available_processors()));
}

}  // namespace pelmo::quillet
