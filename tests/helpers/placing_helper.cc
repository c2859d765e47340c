// Places the staged files given on the command line into a game folder, one
// after another, so that a test can kill it at any moment:
//   placing_helper <game folder> <workspace> (<path> <staged file>)...
#include <cstdio>

#include "updater/placing.h"

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) return 2;
  for (int i = 3; i + 1 < argc; i += 2) {
    pelmo::updater::StagedRepairFile file{argv[i], "", "", argv[i + 1], 0};
    auto placed = pelmo::updater::replace_repaired_file(argv[1], argv[2], file);
    if (!placed) {
      std::fprintf(stderr, "%s\n", placed.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
