// An 8 MiB image upload to the development service (run as its own process,
// so that its copies of the image do not count here) through the command
// table (type check, bounded read on the blocking pool, Base64, the body
// built in place, one POST, the reply decoded), beside a bare read + Base64 +
// POST of the same body on the same transport. Prints the median time and
// the median peak memory growth of each, and their ratios; target: at most
// 1.5x on both, well inside the client's 15 s time-out.
// Usage: build/bench/upload/upload_bench <service base URL> [runs]   (default 9)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/security_api_client.h"
#include "commands/command_table.h"
#include "commands/content.h"
#include "core/state.h"
#include "platform/base64.h"
#include "platform/random_id.h"
#include "support/answers.h"
#include "support/data_folders.h"
#include "support/fake_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Runs `f` once; its time in ms and the growth of the peak resident size
// over the size before it, in MiB.
template <class F>
std::pair<double, double> measure(F&& f) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  long before = status_kib("VmRSS:");
  auto t0 = Clock::now();
  f();
  auto t1 = Clock::now();
  long peak = status_kib("VmHWM:");
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), (peak - before) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: upload_bench <service base URL> [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  // A fixed threshold: every image-sized buffer is its own mapping, given
  // back when freed, so that each run starts from the same resident size.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);

  auto client = pelmo::api::build_security_api_client(argv[1]);
  if (!client) return 1;
  pelmo::LauncherState state = pelmo::make_launcher_state(*client);
  pelmo::commands::CommandTable table;
  pelmo::commands::register_account_commands(table);
  pelmo::commands::register_content_commands(table);
  pelmo::test::FakeApp app;
  auto call = [&](const std::string& name, const nlohmann::json& args) {
    pelmo::test::AnswerSink sink;
    pelmo::NativeCall c{name, args.dump(), false, sink.answer_for(0)};
    table.invoke(app, state, c);
    sink.wait_for(1, std::chrono::seconds(30));
    auto answers = sink.of(0);
    if (answers.size() != 1 || !answers[0].ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(),
                   answers.empty() ? "-" : answers[0].json.c_str());
      std::abort();
    }
    return answers[0].json;
  };
  std::string token =
      nlohmann::json::parse(
          call("remote_auth_login",
               {{"payload", {{"username", "admin"}, {"password", "admin-password"}}}}))
          .at("authToken");

  pelmo::test::TempDir dir;
  const std::string path = dir.file("image.png");
  {
    std::string bytes(std::size_t{8} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    pelmo::test::DataFolders::put(path, bytes);
  }
  const nlohmann::json upload_args = {
      {"payload",
       {{"auth", {{"authToken", token}, {"accountUsername", "admin"}}}, {"filePath", path}}}};

  auto through_command = [&] { call("upload_admin_launcher_slide_asset", upload_args); };
  auto bare = [&] {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string text = pelmo::platform::base64_encode(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    std::string body = "{\"fileName\":\"launcher-upload-" + pelmo::platform::new_uuid_v4_hex() +
                       ".png\",\"mimeType\":\"image/png\",\"base64Data\":\"" + text + "\"}";
    std::promise<pelmo::api::HttpOutcome> done;
    pelmo::api::HttpRequest request{"POST",
                                    state.client.url("/admin/launcher/slide-assets"),
                                    {{"Authorization", "Bearer " + token},
                                     {"x-launcher-account-name", "admin"},
                                     {"Content-Type", "application/json"}},
                                    std::move(body),
                                    std::nullopt};
    state.client.transport().submit(
        std::move(request), [&done](pelmo::api::HttpOutcome o) { done.set_value(std::move(o)); });
    pelmo::api::HttpOutcome outcome = done.get_future().get();
    if (outcome.failure || outcome.response.status != 200) std::abort();
    if (nlohmann::json::parse(outcome.response.body).at("imageKey").empty()) std::abort();
  };

  through_command();  // warm the connection and the caches
  bare();
  std::vector<double> ours_ms, ours_mib, bare_ms, bare_mib;
  for (int i = 0; i < runs; ++i) {
    auto [a_ms, a_mib] = measure(through_command);
    auto [b_ms, b_mib] = measure(bare);
    ours_ms.push_back(a_ms);
    ours_mib.push_back(a_mib);
    bare_ms.push_back(b_ms);
    bare_mib.push_back(b_mib);
  }
  double a = median(ours_ms), b = median(bare_ms), am = median(ours_mib), bm = median(bare_mib);
  std::printf("8 MiB image upload (11 MiB of Base64), median of %d runs\n", runs);
  std::printf("  through the command table: %8.1f ms, peak memory growth %6.1f MiB\n", a, am);
  std::printf("  bare read + Base64 + POST: %8.1f ms, peak memory growth %6.1f MiB\n", b, bm);
  std::printf("  ratio: time %.2fx, memory %.2fx (target <= 1.50x on both; time-out 15000 ms)\n",
              a / b, am / bm);
  std::fflush(stdout);
  std::_Exit(0);
}
