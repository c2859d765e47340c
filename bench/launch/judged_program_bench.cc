// What the launch's check of its program costs on a 100 MB program: the
// folder check without a plan held (ownership alone) and with one whose
// manifest lists the program (its digest read through the open program),
// beside `b3sum --no-mmap` of the same file (one buffered pass on one
// thread, the floor of a digest) run as a program. Each figure is taken warm
// (the file in the page cache) and cold (its pages dropped first).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/base/hashing.h"
#include "platform/process.h"
#include "services/game_launch.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drops the file's pages from the page cache (clean pages, no root needed).
void drop_cached(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The median of `runs` timings of `step`, in milliseconds.
double median_ms(int runs, bool cold, const std::string& file, const std::function<bool()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (cold) drop_cached(file);
    auto start = Clock::now();
    if (!step()) {
      std::fprintf(stderr, "a step failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool b3sum(const std::string& file) {
  pelmo::platform::SpawnOptions options;
  options.argv = {"b3sum", "--no-mmap", "--no-names", file};
  options.stdout_spec = pelmo::platform::StdioSpec::null();
  auto child = pelmo::platform::spawn_process(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  constexpr std::size_t kSize = 100u << 20;
  pelmo::test::TempDir dir;
  const std::string folder = dir.file("game"), program = folder + "/bin64/RUVO.bin";
  std::filesystem::create_directories(folder + "/bin64");
  std::string bytes(kSize, '\0');
  std::mt19937_64 random(46);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
  }
  pelmo::test::write_file(program, bytes);
  std::filesystem::permissions(program, std::filesystem::perms(0755));

  auto plan = std::make_shared<pelmo::ClientUpdatePlanOutput>();
  plan->manifest.files = {{"bin64/RUVO.bin", kSize, pelmo::blake3_hex(bytes), "blob", {}}};
  std::string().swap(bytes);
  const std::optional<pelmo::CachedPreparedClientUpdate> held = pelmo::CachedPreparedClientUpdate{
      std::filesystem::canonical(folder).string(), Clock::now(), plan};

  auto check = [&](const std::optional<pelmo::CachedPreparedClientUpdate>& judged) {
    return [&folder, judged] {
      auto validated = pelmo::services::validate_game_folder(folder, "x64", judged);
      if (!validated) std::fprintf(stderr, "%s\n", validated.error().message.c_str());
      return static_cast<bool>(validated);
    };
  };
  std::printf("The launch's check of a 100 MB program, median of %d\n", runs);
  std::printf("  %-44s %10s %10s\n", "", "warm", "cold");
  auto row = [&](const char* name, const std::function<bool()>& step) {
    const double warm = median_ms(runs, false, program, step);
    const double cold = median_ms(runs, true, program, step);
    std::printf("  %-44s %7.2f ms %7.2f ms\n", name, warm, cold);
  };
  row("no plan held (ownership alone)", check(std::nullopt));
  row("a plan held (size and BLAKE3 of the program)", check(held));
  row("b3sum --no-mmap of the file (reference)", [&] { return b3sum(program); });
  return 0;
}
