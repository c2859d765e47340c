// A stand-in for the programs the launcher starts in tests.
//
//   fake_game sleep <seconds> [<pid file>]   writes its pid, then sleeps
//   fake_game exit <code>                    ends at once with that code
//   fake_game print <text>                   writes the text to stdout
//   fake_game pwd                            writes its working folder
//   fake_game env <name>                     writes the variable, or "<unset>"
//
// Started under the name xdg-open it records its arguments, one a line, in
// the file named by FAKE_XDG_OPEN_RECORD and exits 0.
//
// Started under the name RUVO.bin it is the game client: it appends one
// JSON line to the file named by FAKE_GAME_RECORD (when set),
//   {"argv":[...],"folder":"<working folder>","pid":<n>,"env":{"RUVO_…":"…"}}
// with every RUVO_* variable of its environment, writes one line to its
// standard output, then sleeps until it is killed; FAKE_GAME_EXIT=<n> makes
// it end at once with that code instead. With FAKE_GAME_MODULE=1 it also acts
// as the game's module: it sends a handshake to the launcher's pipe socket
// (RUVO_LAUNCH_PIPE_PATH) at start, then Discord SDK telemetry every
// FAKE_GAME_TELEMETRY_SECONDS (default 5), one connection a message; with
// FAKE_GAME_HANDSHAKE_AFTER=<file> it holds the handshake back until that
// file exists, so a test can look at a launch that waits for it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "support/pipe_client.h"

extern char** environ;

namespace {

std::string base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Texts that are not UTF-8 are kept readable instead of failing the line.
constexpr auto kLenient = nlohmann::json::error_handler_t::replace;

// One write(2) with O_APPEND, so that games started at the same moment never
// interleave their lines.
void append_line(const char* file, const std::string& line) {
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void record_start(int argc, char** argv) {
  const char* file = std::getenv("FAKE_GAME_RECORD");
  if (!file) return;
  nlohmann::json start;
  start["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) start["argv"].push_back(argv[i]);
  char folder[4096];
  start["folder"] = getcwd(folder, sizeof folder) ? folder : "";
  start["pid"] = getpid();
  start["env"] = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.rfind("RUVO_", 0) != 0) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    start["env"][std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  append_line(file, start.dump(-1, ' ', false, kLenient) + "\n");
}

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The module inside the game: a handshake, then telemetry until killed.
[[noreturn]] void run_module() {
  const char* path = std::getenv("RUVO_LAUNCH_PIPE_PATH");
  const char* every = std::getenv("FAKE_GAME_TELEMETRY_SECONDS");
  const double interval = every ? std::atof(every) : 5.0;
  const int pid = static_cast<int>(getpid());
  if (const char* gate = std::getenv("FAKE_GAME_HANDSHAKE_AFTER")) {
    while (::access(gate, F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto message = [&](const char* type, int n) {
    nlohmann::json m = {
        {"type", type},       {"dll_version", "1.0.0-fake"},
        {"dll_status", "ok"}, {"nonce", "fake-" + std::to_string(pid) + "-" + std::to_string(n)},
        {"pid", pid},         {"timestamp_utc", utc_now()}};
    if (std::string_view(type) == "discord_sdk_telemetry") {
      m["discord_event"] = "activity_update";
      m["outcome"] = "success";
    }
    return m.dump();
  };
  for (int n = 0;; ++n) {
    if (path) {
      (void)pelmo::test::pipe_exchange(
          path, message(n == 0 ? "dll_handshake" : "discord_sdk_telemetry", n),
          std::chrono::seconds(10));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

// The game client: records how it was started, then runs until killed.
int run_game(int argc, char** argv) {
  // Lands wherever the launcher sent the game's output (never the headless
  // launcher's answer stream). Written before the start is recorded, so that
  // a test that has seen the record finds the line too.
  std::printf("fake game %d: started\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  record_start(argc, argv);
  if (const char* code = std::getenv("FAKE_GAME_EXIT")) return std::atoi(code);
  if (const char* module = std::getenv("FAKE_GAME_MODULE");
      module && std::string_view(module) == "1")
    run_module();
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = base_name(argv[0]);
  if (self == "RUVO.bin") return run_game(argc, argv);
  if (self == "xdg-open") {
    const char* record = std::getenv("FAKE_XDG_OPEN_RECORD");
    if (!record) return 3;
    std::ofstream out(record, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    return 0;
  }
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "sleep" && argc >= 3) {
    if (argc >= 4) {
      std::ofstream(argv[3]) << getpid() << '\n';
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    return 0;
  }
  if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
  if (mode == "print" && argc >= 3) {
    std::fputs(argv[2], stdout);
    return 0;
  }
  if (mode == "pwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 4;
    std::fputs(buf, stdout);
    return 0;
  }
  if (mode == "env" && argc >= 3) {
    const char* v = std::getenv(argv[2]);
    std::fputs(v ? v : "<unset>", stdout);
    return 0;
  }
  return 2;
}
