// quillet: compares a game client folder with an update manifest and says
// which files are healthy, missing or modified.
#include <string>
#include <vector>

#include "common/base/process_memory.h"
#include "common/base/utf8.h"
#include "quillet/command_line.h"
#include "quillet/run.h"

int main(int argc, char** argv) {
  pelmo::prepare_process_memory();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    std::string arg(argv[i]);
    // The command line is Unicode text; other bytes get a usage error rather
    // than a path that messages could not show.
    if (!pelmo::utf8_valid(arg)) {
      std::string message = "Argument is not valid UTF-8: argument " + std::to_string(i) + "\n\n" +
                            pelmo::quillet::usage_text() + "\n";
      std::fwrite(message.data(), 1, message.size(), stderr);
      return 2;
    }
    args.push_back(std::move(arg));
  }
  return pelmo::quillet::hasher_main(args);
}
