// get_launcher_news of the 2,000-item news fixture, served by the development
// service on loopback, through the command table (request, reply decoding
// into records, image paths, the page's JSON), beside a bare GET on the same
// transport followed by nlohmann-json's parse and dump of the reply.
// Prints the median of each and their ratio; target: at most 1.2x.
// Usage: build/bench/content/content_bench [runs]   (default 41)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/security_api_client.h"
#include "commands/content.h"
#include "core/state.h"
#include "dev_service.h"
#include "support/answers.h"
#include "support/fake_shell.h"
#include "support/news_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 41;
  pelmo::dev::DevSecurityService service;
  if (service.start() < 0 || !service.set_launcher_news(pelmo::test::make_news_list_json(2000))) {
    std::fprintf(stderr, "cannot start the development service\n");
    return 1;
  }
  auto client = pelmo::api::build_security_api_client(service.base_url());
  if (!client) return 1;
  pelmo::LauncherState state = pelmo::make_launcher_state(*client);
  pelmo::commands::CommandTable table;
  pelmo::commands::register_content_commands(table);
  pelmo::test::FakeApp app;

  std::size_t reply_bytes = 0;
  auto through_command = [&] {
    pelmo::test::AnswerSink sink;
    pelmo::NativeCall call{"get_launcher_news", "{}", false, sink.answer_for(0)};
    table.invoke(app, state, call);
    sink.wait_for(1, std::chrono::seconds(30));
    auto answers = sink.of(0);
    if (answers.size() != 1 || !answers[0].ok) std::abort();
    reply_bytes = answers[0].json.size();
  };
  std::size_t bare_bytes = 0;
  auto bare = [&] {
    std::promise<pelmo::api::HttpOutcome> done;
    pelmo::api::HttpRequest request{
        "GET", state.client.url("/launcher/news"), {}, std::nullopt, std::nullopt};
    state.client.transport().submit(
        std::move(request), [&done](pelmo::api::HttpOutcome o) { done.set_value(std::move(o)); });
    pelmo::api::HttpOutcome outcome = done.get_future().get();
    if (outcome.failure || outcome.response.status != 200) std::abort();
    bare_bytes = nlohmann::json::parse(outcome.response.body).dump().size();
  };

  for (int i = 0; i < 3; ++i) {  // warm the connection and the caches
    through_command();
    bare();
  }
  std::vector<double> ours, reference;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    through_command();
    auto t1 = Clock::now();
    bare();
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    reference.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double a = median_ms(ours), b = median_ms(reference);
  std::printf(
      "get_launcher_news, 2,000 items (%zu bytes to the page; bare dump %zu bytes), median of %d "
      "runs\n",
      reply_bytes, bare_bytes, runs);
  std::printf("  through the command table: %8.2f ms\n", a);
  std::printf("  bare GET + parse + dump:   %8.2f ms\n", b);
  std::printf("  ratio: %.2fx (target <= 1.20x)\n", a / b);
  std::fflush(stdout);
  std::_Exit(0);
}
