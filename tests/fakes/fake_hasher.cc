// A stand-in for quillet in the supervision tests, scripted by the JSON
// object in FAKE_HASHER_SCRIPT:
//
//   {"count": "<file>",          one line appended per run; picks the run
//    "runs": [ {                  the run's script (the last one repeats)
//      "snapshots": N,            progress snapshots 1..N of "total" files
//      "total": T, "interval_ms": I,
//      "then": "exit" | "hang",   after the snapshots (default exit)
//      "break_progress": true,    then leave a progress file that does not read
//      "exit_code": C,
//      "stderr": "<text>", "stderr_bytes": B,
//      "result": "<text>",        written to --output before exiting
//      "exec": "<program>"        then becomes that program (the real hasher)
//                                 with the same arguments
//    } ]}
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string output, progress;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--output") output = argv[i + 1];
    if (a == "--progress") progress = argv[i + 1];
  }
  const char* text = std::getenv("FAKE_HASHER_SCRIPT");
  nlohmann::json script = nlohmann::json::parse(text ? text : "{}", nullptr, false);
  if (!script.is_object()) return 3;
  std::size_t run = 0;
  if (script.contains("count")) {
    std::string count = script["count"].get<std::string>();
    std::ifstream in(count);
    run = static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    std::ofstream(count, std::ios::app) << "run\n";
  }
  nlohmann::json runs = script.value("runs", nlohmann::json::array({nlohmann::json::object()}));
  nlohmann::json r = runs.at(std::min(run, runs.size() - 1));

  int total = r.value("total", 100);
  int interval = r.value("interval_ms", 10);
  for (int i = 1; i <= r.value("snapshots", 0); ++i) {
    nlohmann::json snapshot = {{"files_total", total},
                               {"files_processed", i},
                               {"elapsed_seconds", 0.0},
                               {"started", true},
                               {"finished", false}};
    std::string tmp = progress + ".tmp";
    std::ofstream(tmp) << snapshot.dump();
    std::rename(tmp.c_str(), progress.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
  if (r.value("break_progress", false)) std::ofstream(progress, std::ios::trunc) << "{not json";
  std::string err = r.value("stderr", "");
  err.append(static_cast<std::size_t>(r.value("stderr_bytes", 0)), 'e');
  for (std::size_t done = 0; done < err.size();) {
    ssize_t n = ::write(2, err.data() + done, err.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (r.value("then", "exit") == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (r.contains("exec")) {
    std::string program = r["exec"].get<std::string>();
    argv[0] = program.data();
    ::execv(program.c_str(), argv);
    return 4;
  }
  if (r.contains("result")) std::ofstream(output) << r["result"].get<std::string>();
  return r.value("exit_code", 0);
}
