// The repair downloads from the development service on loopback: a release
// of `files` files of 1 to `max_mib` MiB (random sizes and bytes, seeded).
// Timed, each on the same blobs with the release's files in the page cache:
//   - four parallel `curl -o /dev/null`, one file each at a time: what the
//     server can send (the ceiling);
//   - `aria2c -j 4 -x 1 --file-allocation=none` into a folder: the reference;
//   - the download stage (download_repair_files, parallelism 4): every file
//     streamed to its .part, checked (BLAKE3) and staged;
//   - the whole apply: a forced full repair of an empty game folder
//     (downloads, checks, placing with its flushes, the hash cache, cleanup).
// Rates in MB/s (10^6 bytes); target: the download stage at least 0.9 times
// aria2c's.
//
// Usage: repair_bench [files] [max MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/security_api_client.h"
#include "api/update_requests.h"
#include "dev_service.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "updater/apply.h"
#include "updater/progress.h"
#include "updater/repair_download.h"
#include "updater/repair_plan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace pelmo;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& v : block) v = rng();
    std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

void report(const char* what, std::uint64_t bytes, double seconds) {
  std::printf("%-44s %8.1f MB/s  (%.2f s)\n", what, static_cast<double>(bytes) / 1e6 / seconds,
              seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::uint64_t max_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  test::TempDir dir;
  const std::string release = dir.file("release");

  std::mt19937_64 sizes(20261216);
  std::uniform_int_distribution<std::uint64_t> size_of(std::uint64_t{1} << 20, max_mib << 20);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files; ++i) {
    std::string path =
        release + "/pack" + std::to_string(i / 20) + "/file" + std::to_string(i) + ".dat";
    fs::create_directories(fs::path(path).parent_path());
    std::uint64_t size = size_of(sizes);
    if (!write_random_file(path, size, i + 1)) return 1;
    total += size;
  }
  dev::DevSecurityService service;
  if (service.start() < 0 || !service.publish_release_from_folder(release)) return 1;
  LauncherState state =
      make_launcher_state(api::build_security_api_client(service.base_url()).value());
  auto manifest = test::run_coroutine(api::fetch_update_manifest(state.client));
  if (!manifest) return 1;
  const std::string empty_game = dir.file("game");
  fs::create_directories(empty_game);
  auto plan = updater::build_full_repair_plan(*files::Folder::open(empty_game), {}, *manifest);
  if (!plan || plan->repair_actions.size() != files) return 1;
  const std::string urls = dir.file("urls.txt");
  {
    std::ofstream out(urls);
    for (const auto& a : plan->repair_actions) out << a.download_url << '\n';
  }
  std::printf("%zu files of 1 to %llu MiB, %.1f MB in all, from %s\n", files,
              static_cast<unsigned long long>(max_mib), static_cast<double>(total) / 1e6,
              service.base_url().c_str());

  // The ceiling first: it also brings every file into the page cache.
  auto start = Clock::now();
  std::string curl = "xargs -P 4 -n 1 curl -s -o /dev/null < '" + urls + "'";
  if (std::system(curl.c_str()) != 0) return 1;
  report("4 x curl -o /dev/null (server's ceiling)", total, seconds_since(start));

  const std::string aria = dir.file("aria2");
  start = Clock::now();
  std::string aria2c = "aria2c -q -j 4 -x 1 --file-allocation=none --allow-overwrite=true -d '" +
                       aria + "' -i '" + urls + "'";
  if (std::system(aria2c.c_str()) != 0) return 1;
  const double aria_seconds = seconds_since(start);
  report("aria2c -j 4 -x 1 --file-allocation=none", total, aria_seconds);
  fs::remove_all(aria);

  // The download stage, with the progress record an apply would set.
  const std::string workspace = dir.file("workspace");
  ClientUpdateProgressOutput progress;
  progress.is_active = true;
  progress.total_download_bytes = total;
  (void)updater::set_client_update_progress(state, progress);
  fs::create_directories(workspace);
  auto staging = updater::open_staging_folder(*files::Folder::open(workspace));
  if (!staging) return 1;
  start = Clock::now();
  auto staged = test::run_coroutine(updater::download_repair_files(
      copy_launcher_state(state), *staging, plan->repair_actions, 4));
  const double stage_seconds = seconds_since(start);
  if (!staged) {
    std::fprintf(stderr, "download stage failed: %s\n", staged.error().message.c_str());
    return 1;
  }
  report("download stage (parallelism 4, checked)", total, stage_seconds);
  fs::remove_all(workspace);
  (void)updater::reset_client_update_progress(state);

  start = Clock::now();
  ApplyClientUpdateInput input{empty_game, 4, true};
  auto applied = test::run_coroutine(updater::run_client_repair(copy_launcher_state(state), input));
  const double apply_seconds = seconds_since(start);
  if (!applied) {
    std::fprintf(stderr, "apply failed: %s\n", applied.error().message.c_str());
    return 1;
  }
  report("whole apply (forced full repair)", total, apply_seconds);
  std::printf("download stage / aria2c: %.2f (target >= 0.90)\n", aria_seconds / stage_seconds);
  return 0;
}
