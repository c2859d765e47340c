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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string self = argv[0];
  if (self.substr(self.rfind('/') + 1) == "xdg-open") {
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
