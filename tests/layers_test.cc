// The folders are the layers. Each folder of our code includes only from
// itself and from folders below it; quillet and the launcher share only
// common/, and the development service stands on the launcher. A folder that
// has no place here fails the test, so a new one is given its floor.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// From the ground up; a folder may include from those before it in its own
// tower, and from the towers its own stands on.
constexpr std::string_view kFloors[] = {
    "common/base", "common/json", "common/files", "common/hasher",
    // quillet
    "quillet/workers", "quillet/models", "quillet/filesystem", "quillet/hashing", "quillet/progress",
    "quillet/cache", "quillet/scan", "quillet",
    // the launcher
    "src/models", "src/platform", "src/api", "src/core", "src/web", "src/services", "src/updater", "src/ipc",
    "src/commands", "src/window", "src/app", "src/programs",
    // the development service
    "devservice",
};

std::string_view tower_of(std::string_view folder) { return folder.substr(0, folder.find('/')); }

bool stands_on(std::string_view tower, std::string_view below) {
  if (below == "common") return true;
  return tower == "devservice" && below == "src";
}

std::optional<std::size_t> floor_of(std::string_view folder) {
  const auto* it = std::find(std::begin(kFloors), std::end(kFloors), folder);
  if (it == std::end(kFloors)) return std::nullopt;
  return static_cast<std::size_t>(it - std::begin(kFloors));
}

// Whether a file in `from` may include one in `to`, two placed folders.
bool may_include(std::string_view from, std::string_view to) {
  if (from == to) return true;
  if (tower_of(from) != tower_of(to)) return stands_on(tower_of(from), tower_of(to));
  return *floor_of(to) < *floor_of(from);
}

TEST(Layers, TheRuleItself) {
  struct Row {
    std::string_view from, to;
    bool allowed;
  };
  const Row rows[] = {
      {"src/updater", "src/core", true},       {"src/core", "src/updater", false},
      {"src/updater", "src/updater", true},    {"src/updater", "src/services", true},
      {"src/services", "src/updater", false},  {"src/api", "common/json", true},
      {"common/json", "common/base", true},    {"common/base", "common/json", false},
      {"common/files", "src/platform", false}, {"quillet/scan", "src/updater", false},
      {"src/updater", "quillet/scan", false},  {"quillet/cache", "quillet", false},
      {"quillet", "quillet/cache", true},      {"devservice", "src/services", true},
      {"src/services", "devservice", false},   {"quillet/hashing", "quillet/filesystem", true},
      {"quillet/filesystem", "quillet/hashing", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(may_include(row.from, row.to), row.allowed) << row.from << " -> " << row.to;
  }
}

fs::path project_root() { return fs::path(PELMO_TEST_DIR).parent_path(); }

std::string relative_folder(const fs::path& root, const fs::path& file) {
  return fs::relative(file.parent_path(), root).generic_string();
}

// The file an include names: below the project root ("common/...",
// "quillet/..."), below src/ for the launcher's and the service's own
// ("updater/apply.h"), or beside the includer. None for a system header or
// one made by the build.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& includer, const std::string& name) {
  std::vector<fs::path> candidates{root / name};
  const std::string tower(tower_of(relative_folder(root, includer)));
  if (tower == "src" || tower == "devservice") candidates.push_back(root / "src" / name);
  candidates.push_back(includer.parent_path() / name);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate)) return fs::weakly_canonical(candidate);
  }
  return std::nullopt;
}

TEST(Layers, NoIncludeRunsUpwardOrAcrossTowers) {
  const fs::path root = fs::weakly_canonical(project_root());
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> faults;
  std::size_t includes_seen = 0;
  for (std::string_view top : {"common", "quillet", "src", "devservice"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cc") continue;
      const std::string from = relative_folder(root, entry.path());
      if (!floor_of(from)) {
        faults.push_back(from + " has no place in the layers (" + entry.path().filename().string() + ")");
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const auto target = resolve(root, entry.path(), m[1].str());
        if (!target) continue;
        ++includes_seen;
        const std::string to = relative_folder(root, *target);
        const std::string where =
            fs::relative(entry.path(), root).generic_string() + ":" + std::to_string(number) + " includes " + m[1].str();
        if (!floor_of(to)) {
          faults.push_back(where + ", in " + to + ", which has no place in the layers");
        } else if (!may_include(from, to)) {
          faults.push_back(where + ": " + from + " may not use " + to);
        }
      }
    }
  }
  // The walk found the code at all.
  EXPECT_GT(includes_seen, 500u);
  std::string report;
  for (const std::string& fault : faults) report += fault + "\n";
  EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace
