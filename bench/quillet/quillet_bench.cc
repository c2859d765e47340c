// Helpers for bench/quillet/run.sh.
//
//   quillet_bench generate DIR SEED COUNT MIN MAX [BIG_COUNT BIG_SIZE]
//     writes DIR/client with COUNT files of log-uniform sizes in [MIN, MAX]
//     (and BIG_COUNT files of BIG_SIZE), DIR/files.list (one path a line) and
//     DIR/manifest.json listing every file with its BLAKE3 digest.
//   quillet_bench floor LIST
//     the floor for a full scan: one thread per processor takes the next file
//     of the list and feeds it to BLAKE3 through 1 MiB positional reads.
//   quillet_bench folders TOP COUNT NAME_LENGTH nested|side-by-side
//     COUNT folders of NAME_LENGTH-byte names below TOP, each in the one
//     before (made below its parent's descriptor) or all in TOP.
//   quillet_bench remove TOP
//     removes TOP and everything below it, below descriptors.
#include <blake3.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_chain.h"

namespace {

// Counts the processors this process may run on, not those of the machine, so a run limited by
// taskset starts fewer threads. The result is at least 1, also when the query fails; with 0,
// parallel would start no thread and skip all the work.
unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Reads exactly 32 bytes at d and gives 64 characters, the high half of each byte first: 0xa7
// becomes "a7".
std::string hex(const std::uint8_t* d) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Runs fn(i) for i in [0, n) on one thread per processor.
template <class Fn>
void parallel(std::size_t n, Fn fn) {
  // Threads draw indices from this one counter, so each index is handed out once and a thread busy
  // with a large file does not hold up the others. With n = 3 and two threads, 0, 1 and 2 are
  // worked on, and the draws of 3 and 4 end the threads.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < processors(); ++t) {
    // All threads share the one fn by reference, so it must bear being called from several threads
    // at once. The references to it and to the counter hold because the joins below come before
    // the return.
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
  for (auto& t : threads) t.join();
}

// A file that cannot be opened is counted and passed over; the rest are still read, and the exit
// code is then 1.
int floor_main(const char* list_path) {
  std::vector<std::string> files;
  std::ifstream list(list_path);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) files.push_back(line);
  }
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> failures{0};
  parallel(files.size(), [&](std::size_t i) {
    // Kept per thread, so the 1 MiB is allocated once for each worker and not again for each file.
    thread_local std::vector<std::uint8_t> buf(1 << 20);
    int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failures.fetch_add(1);
      return;
    }
    blake3_hasher h;
    blake3_hasher_init(&h);
    off_t offset = 0;
    for (;;) {
      // A short read is no special case, as the offset moves on by what was read. A file of 2.5
      // MiB takes reads of 1, 1 and 0.5 MiB and one more that returns 0.
      ssize_t n = pread(fd, buf.data(), buf.size(), offset);
      if (n <= 0) break;
      blake3_hasher_update(&h, buf.data(), static_cast<std::size_t>(n));
      offset += n;
    }
    close(fd);
    std::uint8_t out[32];
    // The digest is not used, but BLAKE3 leaves the last chunk and the final joining of its tree
    // to this call, so it belongs to the cost of a full hash.
    blake3_hasher_finalize(&h, out, 32);
    bytes.fetch_add(static_cast<std::uint64_t>(offset));
  });
  std::printf("%zu files, %llu bytes\n", files.size(),
              static_cast<unsigned long long>(bytes.load()));
  return failures.load() == 0 ? 0 : 1;
}

// An xorshift generator: the state is carried on through the reference, so successive calls
// continue one stream. A state of 0 would stay 0 for good. Only whole groups of 8 bytes are
// written, which suits a buffer whose size is a multiple of 8.
void fill(std::vector<std::uint8_t>& buf, std::uint64_t& state) {
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buf.data() + i, &state, 8);
  }
}

// Sizes and paths are settled first on one thread, then the folders are made, then the files are
// written in parallel, and the list and manifest come last because they need every digest. Reads
// argv[2] to argv[6] unchecked; main has tested the count.
int generate_main(int argc, char** argv) {
  std::string dir = argv[2];
  unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  std::size_t count = std::strtoull(argv[4], nullptr, 10);
  double min = std::strtod(argv[5], nullptr);
  double max = std::strtod(argv[6], nullptr);
  std::size_t big_count = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 0;
  std::uint64_t big_size = argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 0;

  struct Entry {
    std::string rel;
    std::uint64_t size;
    std::string digest;
  };
  std::vector<Entry> entries;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < count; ++i) {
    // Interpolates between the logarithms of MIN and MAX, so each tenfold range of sizes gets an
    // equal share: from 1 to 1,000,000, a draw of 0.5 gives about 1,000 bytes. A MIN of 0 has no
    // logarithm, so 1 stands in for it and about 2% of the files are made empty instead.
    double lmin = std::log(std::max(min, 1.0));
    double size = min <= 0 && unit(random) < 0.02
                      ? 0
                      : std::exp(lmin + unit(random) * (std::log(max) - lmin));
    char rel[64];
    // Spreads the files over at most 250 folders; number 251 becomes data/d001/f000251.bin.
    std::snprintf(rel, sizeof rel, "data/d%03zu/f%06zu.bin", i % 250, i);
    entries.push_back({rel, static_cast<std::uint64_t>(size), ""});
  }
  for (std::size_t i = 0; i < big_count; ++i) {
    entries.push_back({"archives/big" + std::to_string(i) + ".pak", big_size, ""});
  }
  std::string client = dir + "/client";
  for (const auto& e : entries) {
    std::filesystem::create_directories(client + "/" + e.rel.substr(0, e.rel.find_last_of('/')));
  }
  // The vector no longer grows here and each call touches only its own entry, so the digests need
  // no lock.
  parallel(entries.size(), [&](std::size_t i) {
    Entry& e = entries[i];
    std::vector<std::uint8_t> buf(1 << 20);
    // Derived from the seed and the file's index, so the contents do not depend on which thread
    // writes the file or when. The seed has 32 bits, so the sum stays far below the constant's top
    // bit and the state cannot start at 0.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 1000003ull + i);
    int fd = open((client + "/" + e.rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    blake3_hasher h;
    blake3_hasher_init(&h);
    for (std::uint64_t done = 0; done < e.size;) {
      fill(buf, state);
      // Cuts the last piece to what remains. An empty file skips the loop and gets the digest of
      // no input.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), e.size - done));
      // A short write ends the process too, since the digest would otherwise cover bytes the file
      // lacks.
      if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
      blake3_hasher_update(&h, buf.data(), n);
      done += n;
    }
    close(fd);
    std::uint8_t out[32];
    blake3_hasher_finalize(&h, out, 32);
    e.digest = hex(out);
  });
  std::ofstream list(dir + "/files.list");
  std::ofstream manifest(dir + "/manifest.json");
  manifest << "{\"schemaVersion\":\"pelmo-ruvo-update-manifest.v1\",\"channel\":\"live\","
              "\"releaseVersion\":\"1.0.0\",\"publishedAt\":\"2024-05-01T10:00:00Z\","
              "\"minimumLauncherVersion\":null,\"hashAlgorithm\":\"blake3\","
              "\"downloadBaseUrl\":\"https://content.example.test/client\",\"excludedPaths\":[],"
              "\"repairIfMissingPaths\":[],\"releaseNotes\":[],\"files\":[";
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    list << client << "/" << e.rel << "\n";
    // The separator goes before each entry but the first, so no comma trails. The paths are made
    // above from plain characters and need no JSON escaping.
    manifest << (i ? ",\n" : "\n") << "{\"path\":\"" << e.rel << "\",\"size\":" << e.size
             << ",\"blake3\":\"" << e.digest << "\",\"blobPath\":\"blobs/" << e.digest
             << "\",\"policy\":\"required\"}";
    total += e.size;
  }
  manifest
      << "],\"signature\":{\"algorithm\":\"ed25519\",\"keyId\":\"bench\",\"signature\":\"c2ln\"}}";
  std::printf("%zu files, %llu bytes\n", entries.size(), static_cast<unsigned long long>(total));
  return 0;
}

int folders_main(char** argv) {
  std::string top = argv[2];
  int count = std::atoi(argv[3]);
  std::size_t length = std::strtoull(argv[4], nullptr, 10);
  // Any word other than "nested" gives the side-by-side layout.
  if (std::strcmp(argv[5], "nested") == 0) {
    return pelmo::test::make_folder_chain(top, count, std::string(length, 'd'), "end.bin") ? 0 : 1;
  }
  std::filesystem::create_directories(top);
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // Pads the number on the left: length 8 and number 42 give "dddddd42". The min keeps the
    // unsigned subtraction from wrapping when the number is longer than the length; the name is
    // then the number alone.
    std::string name = std::string(length - std::min(length, number.size()), 'd') + number;
    // An existing folder also fails here, so a second run needs a fresh TOP.
    if (mkdir((top + "/" + name).c_str(), 0755) != 0) return 1;
  }
  return 0;
}

}  // namespace

// The counts include the program's name and the command word. A known command with too few
// operands falls through to the usage text and exit code 2, which sets it apart from a command
// that ran and failed with 1.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "floor") == 0) return floor_main(argv[2]);
  if (argc >= 7 && std::strcmp(argv[1], "generate") == 0) return generate_main(argc, argv);
  if (argc >= 6 && std::strcmp(argv[1], "folders") == 0) return folders_main(argv);
  if (argc >= 3 && std::strcmp(argv[1], "remove") == 0) {
    return pelmo::test::remove_tree_below_descriptors(argv[2]) ? 0 : 1;
  }
  std::fprintf(
      stderr,
      "usage: quillet_bench floor LIST | generate DIR SEED COUNT MIN MAX [BIG_COUNT BIG_SIZE]\n"
      "       | folders TOP COUNT NAME_LENGTH nested|side-by-side | remove TOP\n");
  return 2;
}
