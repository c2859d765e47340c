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
// it end at once with that code instead.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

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

// The game client: records how it was started, then runs until killed.
int run_game(int argc, char** argv) {
  record_start(argc, argv);
  // Lands wherever the launcher sent the game's output (never the headless
  // launcher's answer stream).
  std::printf("fake game %d: started\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  if (const char* code = std::getenv("FAKE_GAME_EXIT")) return std::atoi(code);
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
