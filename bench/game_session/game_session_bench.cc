// The page's process while the game runs, beside a bare GTK + WebKitGTK
// page (bench/startup's reference program), under Xvfb: the CPU, in cores,
// of WebKit's web process with all its threads (the compositing runs in its
// llvmpipe threads there). The launcher is signed in as the demo player on
// a desktop that allows motion, as a player's does; it is measured on its
// sign-in page, on its main page and during a game session of the fake
// game started with Play. Target: the game session within 0.2 of a core of
// the bare page.
//
// Usage: game_session_bench <bare program> <fake game> [seconds per figure, default 30]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "dev_service.h"
#include "page_flow.h"
#include "process_usage.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "virtual_display.h"

namespace {

using namespace pelmo::test;
using std::chrono::seconds;

// How long a page is left before it is measured: its entrance and the
// first polls are over by then.
constexpr seconds kSettle{8};

double page_cores(const std::vector<pid_t>& pages, seconds period) {
  if (pages.empty()) {
    std::fprintf(stderr, "game_session_bench: no page process was found\n");
    std::exit(1);
  }
  return cores_used(pages, period);
}

double bare_page_cores(const std::string& bare, seconds period, const TempDir& tmp) {
  ChildProcess program;
  std::string error;
  if (!program.start({bare}, {{"XDG_CACHE_HOME", tmp.file("bare-cache")}}, tmp.file("bare.log"),
                     &error)) {
    std::fprintf(stderr, "game_session_bench: %s\n", error.c_str());
    std::exit(1);
  }
  std::vector<pid_t> pages;
  eventually([&] { return !(pages = page_processes_below(program.pid())).empty(); }, seconds(30));
  std::this_thread::sleep_for(kSettle);
  const double cores = page_cores(pages, period);
  program.stop();
  return cores;
}

void fail(const char* step, const PageFlow& flow) {
  std::fprintf(stderr, "game_session_bench: %s: %s\n--- driver log ---\n%s\n", step,
               flow.error().c_str(), flow.log().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: game_session_bench <bare program> <fake game> [seconds]\n");
    return 2;
  }
  const std::string bare = argv[1];
  const seconds period{argc > 3 ? std::max(5, std::atoi(argv[3])) : 30};

  VirtualDisplay display;
  std::string error;
  if (!display.start(&error)) {
    std::fprintf(stderr, "game_session_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string runtime = use_own_runtime_dir();
  if (runtime.empty()) return 1;
  TempDir tmp;

  // A client whose game is the fake game acting as its own module.
  std::filesystem::create_directories(tmp.file("game/bin64"));
  std::filesystem::copy_file(argv[2], tmp.file("game/bin64/RUVO.bin"));
  pelmo::dev::DevSecurityService service;
  if (service.start() <= 0 || !service.publish_release_from_folder(tmp.file("game"))) {
    std::fprintf(stderr, "game_session_bench: the development service did not start\n");
    return 1;
  }
  TempDir config;
  auto env = motion_allowed(config);
  env.insert({{"LAUNCHER_SECURITY_API_BASE_URL", service.base_url()},
              {"RUVO_GAME_WORKING_DIR", tmp.file("game")},
              {"FAKE_GAME_MODULE", "1"},
              {"FAKE_GAME_RECORD", tmp.file("starts.jsonl")}});

  const double bare_cores = bare_page_cores(bare, period, tmp);

  PageFlow flow("game-session-bench", env);
  if (!flow.open()) fail("the window did not open", flow);
  if (!flow.wait_for(PageFlow::kSignInForm)) fail("no sign-in page", flow);
  std::this_thread::sleep_for(kSettle);
  const double sign_in_cores = page_cores(flow.page_processes(), period);

  if (!flow.sign_in("demo", "demo-password")) fail("the sign-in failed", flow);
  const char* playable =
      "const b = document.querySelector('[data-testid=play-button]'); const s = "
      "document.querySelector('[data-testid=status-line]');"
      " return !!b && !b.disabled && !!s && s.dataset.statusKey === 'ready';";
  if (!flow.wait_for(playable)) fail("Play never became possible", flow);
  std::this_thread::sleep_for(kSettle);
  const double main_cores = page_cores(flow.page_processes(), period);

  if (!flow.click("play-button")) fail("Play could not be pressed", flow);
  if (!flow.wait_for("const s = document.querySelector('[data-testid=status-line]');"
                     " return !!s && s.dataset.statusKey === 'verification-success' &&"
                     " !!document.querySelector('[data-testid=hero-low-power]');")) {
    fail("the game session never started", flow);
  }
  std::this_thread::sleep_for(kSettle);
  const double game_cores = page_cores(flow.page_processes(), period);
  flow.screenshot("game-session-bench");
  // The game is ended by its own id; the launcher follows it.
  std::ifstream starts(tmp.file("starts.jsonl"));
  for (std::string line; std::getline(starts, line);) {
    const auto start = nlohmann::json::parse(line, nullptr, false);
    if (start.is_object() && start.contains("pid")) ::kill(start["pid"].get<pid_t>(), SIGKILL);
  }
  flow.close();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);

  std::printf(
      "the page's process (WebKitWebProcess, all threads) under Xvfb, %lld s each,\n"
      "%lld s after the page came\n",
      static_cast<long long>(period.count()), static_cast<long long>(kSettle.count()));
  std::printf("%-44s %8s %14s\n", "", "cores", "minus bare");
  auto row = [&](const char* name, double cores) {
    std::printf("%-44s %8.2f %14.2f\n", name, cores, cores - bare_cores);
  };
  row("launcher, sign-in page", sign_in_cores);
  row("launcher, main page", main_cores);
  row("launcher, main page during a game session", game_cores);
  std::printf("%-44s %8.2f\n", "bare GTK + WebKitGTK page", bare_cores);
  std::printf("target: the game session within 0.20 of a core of the bare page\n");
  return 0;
}
