// The page left open in the real window for a long time, under Xvfb: on
// the sign-in page, or signed in on the main page. Every few seconds a
// script runs in the page through WebKitWebDriver, each with a time-out of
// its own; a poll that gets no answer in time marks the page as no longer
// answering. At the end it reports how long the page answered, how often the
// sign-in page's background video started again from its beginning and in
// how many polls it stood still, and the CPU (in cores, over the first and
// the last minute) and resident memory of the page's process at the start
// and at the end: a page that hangs or leaks shows it here. It ends with 3
// when some poll got no answer.
//
// Usage: soak_bench <sign-in|main> [minutes, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "dev_service.h"
#include "page_flow.h"
#include "process_usage.h"
#include "support/temp_dir.h"
#include "virtual_display.h"

namespace {

using namespace pelmo::test;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kPollEvery{5};
constexpr seconds kPollTimeout{10};
// The CPU at the start and at the end is taken over this long.
constexpr seconds kCpuWindow{60};

// Counts, inside the page, every time a video starts again from its
// beginning after it had played past its middle, whichever way it loops
// (a seek of the same element or a new element), and answers with the
// count and where the video stands. Media events do not bubble, so the
// counter listens while they go down to their element.
constexpr const char* kProbe = R"JS(
  if (!window.__soak) {
    const soak = window.__soak = {loops: 0, late: false};
    window.addEventListener('timeupdate', (event) => {
      const v = event.target;
      if (!(v instanceof HTMLMediaElement) || !(v.duration > 0)) return;
      if (v.currentTime > v.duration / 2) soak.late = true;
      else if (soak.late && v.currentTime < v.duration / 4) { soak.loops += 1; soak.late = false; }
    }, true);
  }
  const v = document.querySelector('video');
  return {loops: window.__soak.loops, video: v ? {time: v.currentTime, paused: v.paused} : null,
          main: !!document.querySelector('[data-testid=main-page]')};)JS";

void fail(const char* step, const PageFlow& flow) {
  std::fprintf(stderr, "soak_bench: %s: %s\n--- driver log ---\n%s\n", step, flow.error().c_str(),
               flow.log().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string where = argc > 1 ? argv[1] : "";
  if (where != "sign-in" && where != "main") {
    std::fprintf(stderr, "usage: soak_bench <sign-in|main> [minutes]\n");
    return 2;
  }
  const double minutes = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 30.0;
  const auto length = std::chrono::duration_cast<milliseconds>(
      std::chrono::duration<double, std::ratio<60>>(minutes));

  VirtualDisplay display;
  std::string error;
  if (!display.start(&error)) {
    std::fprintf(stderr, "soak_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string runtime = use_own_runtime_dir();
  if (runtime.empty()) return 1;
  pelmo::dev::DevSecurityService service;
  if (service.start() <= 0) {
    std::fprintf(stderr, "soak_bench: the development service did not start\n");
    return 1;
  }
  // A player's desktop allows motion.
  TempDir config;
  auto env = motion_allowed(config);
  env["LAUNCHER_SECURITY_API_BASE_URL"] = service.base_url();
  PageFlow flow("soak-" + where, env);
  if (!flow.open()) fail("the window did not open", flow);
  if (!flow.wait_for(PageFlow::kSignInForm)) fail("no sign-in page", flow);
  if (where == "main") {
    if (!flow.sign_in("demo", "demo-password")) fail("the sign-in failed", flow);
    if (!flow.wait_for("return !!document.querySelector('[data-testid=main-page]');")) {
      fail("the main page never came", flow);
    }
  }
  // The page's processes and what they have used, at every poll; a page
  // that the window loaded again has a process of its own.
  struct Sample {
    std::chrono::steady_clock::time_point at;
    double cpu_seconds = 0;
    double rss_mib = 0;
    std::vector<pid_t> pages;
  };
  auto sample = [&] {
    Sample s{std::chrono::steady_clock::now(), 0, 0, flow.page_processes()};
    for (pid_t pid : s.pages) {
      const ProcessUsage u = usage_of(pid);
      s.cpu_seconds += u.cpu_seconds;
      s.rss_mib += u.rss_mib;
    }
    return s;
  };
  std::vector<Sample> samples{sample()};
  const auto start = samples.front().at;
  const auto end = start + length;
  std::optional<double> first_silence;
  double longest_silence = 0;
  // Since when the page has not answered, in seconds from the start; -1
  // while it answers.
  double silent_since = -1;
  auto since_start = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  int polls = 0, unanswered = 0, still = 0;
  long long loops = 0, page_loops = 0;
  double last_time = -1;
  while (std::chrono::steady_clock::now() < end) {
    const auto at = std::chrono::steady_clock::now();
    const json value = flow.run(kProbe, json::array(), kPollTimeout);
    ++polls;
    const auto now = std::chrono::steady_clock::now();
    if (value.is_object()) {
      if (silent_since >= 0) {
        longest_silence = std::max(longest_silence, since_start(now) - silent_since);
        silent_since = -1;
      }
      // A page loaded again counts its loops from nothing.
      const long long seen = value.value("loops", 0LL);
      loops += seen >= page_loops ? seen - page_loops : seen;
      page_loops = seen;
      if (value["video"].is_object()) {
        const double t = value["video"].value("time", 0.0);
        if (t == last_time) ++still;
        last_time = t;
      }
    } else {
      ++unanswered;
      if (silent_since < 0) silent_since = since_start(at);
      if (!first_silence) {
        first_silence = std::chrono::duration<double>(at - start).count();
        std::fprintf(stderr, "soak_bench: no answer after %.0f s: %s\n", *first_silence,
                     flow.error().c_str());
      }
    }
    samples.push_back(sample());
    std::this_thread::sleep_until(at + kPollEvery);
  }
  if (silent_since >= 0) {
    longest_silence =
        std::max(longest_silence, since_start(std::chrono::steady_clock::now()) - silent_since);
  }
  flow.screenshot("soak-" + where + "-end");
  flow.close();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);

  // The CPU over the first and over the last minute (or the whole run, when
  // it is shorter), counted while the same processes lived.
  auto cores_between = [&](const Sample& a, const Sample& b) {
    const double span = std::chrono::duration<double>(b.at - a.at).count();
    return a.pages == b.pages && span > 0 ? (b.cpu_seconds - a.cpu_seconds) / span : -1.0;
  };
  auto first_after = [&](std::chrono::steady_clock::time_point t) {
    for (const Sample& s : samples) {
      if (s.at >= t) return s;
    }
    return samples.back();
  };
  auto last_before = [&](std::chrono::steady_clock::time_point t) {
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
      if (it->at <= t) return *it;
    }
    return samples.front();
  };
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const double cpu_start = cores_between(first, first_after(first.at + kCpuWindow));
  const double cpu_end = cores_between(last_before(last.at - kCpuWindow), last);
  const double total = std::chrono::duration<double>(last.at - start).count();

  std::printf("soak of the %s page under Xvfb: %.1f min, a script every %lld s (time-out %lld s)\n",
              where.c_str(), total / 60.0, static_cast<long long>(kPollEvery.count()),
              static_cast<long long>(kPollTimeout.count()));
  if (first_silence) {
    std::printf("%-44s %.0f s of %.0f s\n", "the page answered scripts until", *first_silence,
                total);
  } else {
    std::printf("%-44s %.0f s of %.0f s (throughout)\n", "the page answered scripts", total, total);
  }
  std::printf("%-44s %d of %d (longest silence %.0f s)\n", "polls without an answer", unanswered,
              polls, longest_silence);
  std::printf("%-44s %zu\n", "page processes seen (1: never loaded again)", [&] {
    std::vector<pid_t> all;
    for (const Sample& s : samples) all.insert(all.end(), s.pages.begin(), s.pages.end());
    std::sort(all.begin(), all.end());
    return static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin());
  }());
  if (where == "sign-in") {
    std::printf("%-44s %lld\n", "the background video started again", loops);
    std::printf("%-44s %d\n", "polls that found the video standing", still);
  }
  std::printf("%-44s %12s %12s\n", "page process (WebKitWebProcess)", "start", "end");
  std::printf("%-44s %12.2f %12.2f\n", "CPU, cores over a minute (-1: page replaced)", cpu_start,
              cpu_end);
  std::printf("%-44s %8.1f MiB %8.1f MiB\n", "resident memory (RSS)", first.rss_mib, last.rss_mib);
  return first_silence ? 3 : 0;
}
