// Places the staged files given on the command line into a game folder, one
// after another, so that a test can kill it at any moment:
//   placing_helper <game folder> <workspace> (<path> <staged file>)...
// The workspace is the game folder's own, and the staged files lie in its
// staging folder.
// With --in-place first it copies each staged file over its target instead,
// the naive way, for comparison.
#include <cstdio>
#include <fstream>
#include <string_view>

#include "updater/placing.h"
#include "updater/update_folders.h"

namespace {

bool copy_over(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_place = argc > 1 && std::string_view(argv[1]) == "--in-place";
  if (in_place) {
    --argc;
    ++argv;
  }
  if (argc < 5 || (argc - 3) % 2 != 0) return 2;
  auto folders = pelmo::updater::UpdateFolders::open(argv[1]);
  if (!in_place && (folders.workspace_error() || folders.workspace().path() != argv[2])) return 2;
  auto staging = folders.workspace().descend({"staging"}, /*create=*/false);
  for (int i = 3; i + 1 < argc; i += 2) {
    if (in_place) {
      if (!copy_over(argv[i + 1], std::string(argv[1]) + "/" + argv[i])) return 1;
      continue;
    }
    pelmo::updater::StagedRepairFile file{argv[i], "", "", argv[i + 1], 0};
    if (!staging) return 2;
    auto placed = pelmo::updater::replace_repaired_file(folders, *staging, file);
    if (!placed) {
      std::fprintf(stderr, "%s\n", placed.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
