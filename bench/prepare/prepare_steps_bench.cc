// The steps of a second prepare_client_update on an unchanged client, each
// timed in process (best of five): the manifest decode, the folder walk, the
// hash cache and prepared-plan.json loads, the reuse test and the answer's
// writing. A full prepare first (through the headless launcher, with the real
// quillet) leaves the workspace's files behind. The heap is set up as the
// launcher's own.
//
// Usage: prepare_steps_bench [files]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/base/process_memory.h"
#include "dev_service.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"
#include "support/headless.h"
#include "support/temp_dir.h"
#include "updater/client_inventory.h"
#include "updater/hash_cache.h"
#include "updater/prepared_plan_file.h"
#include "updater/update_folders.h"
#include "updater/workspace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls f five times in a row with nothing reset in between, so f must be repeatable and whatever
// one run leaves behind is there for the next. The first time is printed beside the best because
// it can hold one-off costs, such as cold caches, that the later runs no longer pay.
void step(const char* what, const std::function<void()>& f) {
  // Starts above any real duration, so the first run always replaces it.
  double best = 1e300, first = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i == 0) first = ms;
    best = std::min(best, ms);
  }
  std::printf("%-40s %8.1f ms (first %8.1f ms)\n", what, best, first);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmo;
  // Comes before main's first allocation, so the data built and timed below lives on the heap as
  // set up here.
  prepare_process_memory(HeapArenas::kOne);
  std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  test::TempDir dir;
  std::string client = dir.file("client");
  if (!dev::DevSecurityService::generate_release_folder(client, files)) return 1;
  dev::DevSecurityService service;
  if (service.start() < 0 || !service.publish_release_from_folder(client)) return 1;
  {
    test::Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                      "LOCALAPPDATA=" + dir.file("local"),
                      "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)});
    auto first = h.call("prepare_client_update", {{"payload", {{"gameWorkingDirectory", client}}}},
                        std::chrono::seconds(600));
    if (!first.contains("ok")) return 1;
  }
  httplib::Client http(service.base_url());
  auto manifest_reply = http.Get("/updates/manifest");
  auto state_reply = http.Get("/updates/state");
  // Both replies are kept, so the decode steps below work on bodies already in memory and their
  // times hold no network.
  if (!manifest_reply || !state_reply) return 1;
  std::printf("%zu files, manifest reply %zu bytes\n", files, manifest_reply->body.size());

  step("GET /updates/manifest (httplib)", [&] { (void)http.Get("/updates/manifest"); });
  // Declared outside the step because the walk and the reuse test need it afterwards. Each run
  // assigns over the manifest of the run before.
  UpdateManifestOutput manifest;
  step("decode the manifest",
       [&] { manifest = *json::from_text<UpdateManifestOutput>(manifest_reply->body); });
  auto channel_state = *json::from_text<UpdateChannelStateOutput>(state_reply->body);
  // This one stays open for the steps below; the step after it opens and drops its own.
  const auto folders = updater::UpdateFolders::open(client);
  step("open the folders", [&] { (void)updater::UpdateFolders::open(client); });
  // The folder list is derived from the manifest inside the timed function, so its cost counts as
  // part of the walk.
  step("walk the folder", [&] {
    (void)updater::inventory_client_folder(folders.game(), folders.ownership(),
                                           updater::manifest_folders(manifest));
  });
  step("load hash-cache.json",
       [&] { (void)updater::load_persisted_hash_cache(folders.workspace()); });
  // Holds the result of the last of the five loads. The two steps at the end dereference it, hence
  // the exit when it is empty.
  std::optional<ClientUpdatePlanOutput> plan;
  step("load prepared-plan.json", [&] { plan = updater::load_prepared_plan(folders.workspace()); });
  if (!plan) return 1;
  bool valid = false;
  step("reuse test (walk, kept cache)",
       [&] { valid = updater::cached_plan_still_valid(folders, *plan, channel_state, manifest); });
  if (!valid) std::fprintf(stderr, "the stored plan was not reusable\n");
  step("write the answer (compact)", [&] { (void)json::to_json(*plan); });
  return 0;
}
