// prepare_client_update on a small client with a chain of nested folders of
// 250-character names beside it (below junk/, no release file in it), beside
// the same prepares on the client alone: a full scan by a fresh launcher (no
// workspace, no plan) and the prepare after it in the same launcher (the plan
// kept in memory, reused after a walk of the folder), through the headless
// launcher against the development service, and quillet's scan of the same
// folder run alone. Target: the chain costs a prepare time in proportion to
// its length, not to its square (the reference here: the client alone).
//
// Usage: prepare_chain_bench [levels] [files]   (defaults 6000 and 200)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dev_service.h"
#include "platform/process.h"
#include "support/folder_chain.h"
#include "support/headless.h"
#include "support/temp_dir.h"
#include "timed_call.h"

namespace {

namespace fs = std::filesystem;
using pelmo::bench::Clock;
using pelmo::bench::ms_since;

struct Figures {
  double full_scan = 0, next = 0, quillet = 0;
};

// From a workspace of nothing: the two prepares of one fresh launcher, then
// quillet alone on the manifest the launcher left, with no cache.
bool measure(const pelmo::dev::DevSecurityService& service, const pelmo::test::TempDir& dir,
             const std::string& client, Figures& out) {
  fs::remove_all(client + "/.pelmo-updater");
  fs::remove_all(dir.file("local"));
  pelmo::test::Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                           "LOCALAPPDATA=" + dir.file("local"),
                           "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
  h.call("get_client_update_progress");  // started and answering
  const nlohmann::json args = {{"payload", {{"gameWorkingDirectory", client}}}};
  for (double* figure : {&out.full_scan, &out.next}) {
    auto [answer, ms] =
        pelmo::bench::timed_call(h, "prepare_client_update", args, std::chrono::seconds(1200));
    *figure = ms;
    if (!answer.contains("ok")) {
      std::fprintf(stderr, "a prepare failed: %s\n", answer.dump().c_str());
      return false;
    }
  }
  const std::string manifest = dir.file("manifest.json");
  pelmo::test::write_file(manifest, h.call("get_update_manifest")["ok"].dump());
  pelmo::platform::SpawnOptions o;
  o.argv = {PELMO_QUILLET_PATH, "--client-dir",       client, "--manifest", manifest,
            "--output",         dir.file("scan.json")};
  o.stdout_spec = pelmo::platform::StdioSpec::null();
  o.stderr_spec = pelmo::platform::StdioSpec::null();
  auto start = Clock::now();
  auto quillet = pelmo::platform::spawn_process(o);
  if (!quillet) return false;
  auto status = quillet->wait();
  out.quillet = ms_since(start);
  return status && status->code == 0;
}

void print(const char* what, double ms, double reference) {
  std::printf("  %-36s %10.1f ms  %8.1fx\n", what, ms, ms / reference);
}

}  // namespace

int main(int argc, char** argv) {
  const int levels = argc > 1 ? std::atoi(argv[1]) : 6000;
  const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  pelmo::test::TempDir dir;
  const std::string client = dir.file("client");
  if (!pelmo::dev::DevSecurityService::generate_release_folder(client, files)) return 1;
  pelmo::dev::DevSecurityService service;
  if (service.start() < 0 || !service.publish_release_from_folder(client)) return 1;

  Figures alone, beside;
  if (!measure(service, dir, client, alone)) return 1;
  const std::string junk = client + "/junk";
  auto start = Clock::now();
  if (!pelmo::test::make_folder_chain(junk, levels)) return 1;
  std::printf("%zu files; a chain of %d folders made in %.1f ms\n", files, levels, ms_since(start));
  bool measured = measure(service, dir, client, beside);
  if (!pelmo::test::remove_tree_below_descriptors(junk))
    std::fprintf(stderr, "the chain below %s stays\n", junk.c_str());
  if (!measured) return 1;

  std::printf("the client alone (reference):\n");
  print("first prepare (full scan)", alone.full_scan, alone.full_scan);
  print("second prepare (kept plan)", alone.next, alone.next);
  print("quillet alone", alone.quillet, alone.quillet);
  std::printf("with the chain beside it (times the reference):\n");
  print("first prepare (full scan)", beside.full_scan, alone.full_scan);
  print("second prepare (kept plan)", beside.next, alone.next);
  print("quillet alone", beside.quillet, alone.quillet);
  return 0;
}
