// The folders are the layers. Each folder of our code includes only from
// itself and from folders below it; quillet and the launcher share only
// common/, and the development service stands on the launcher. A folder that
// has no place here fails the test, so a new one is given its floor. The
// namespaces follow the folders too: each folder has one, and every file in
// it declares its names there. The README's map of the code gives each folder
// a line, in this order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// From the ground up; a folder may include from those before it in its own
// tower, and from the towers its own stands on.
constexpr std::string_view kFloors[] = {
    "common/base",
    "common/json",
    "common/files",
    "common/hasher",
    // quillet
    "quillet/workers",
    "quillet/models",
    "quillet/filesystem",
    "quillet/hashing",
    "quillet/progress",
    "quillet/cache",
    "quillet/scan",
    "quillet",
    // the launcher
    "src/models",
    "src/platform",
    "src/api",
    "src/core",
    "src/web",
    "src/services",
    "src/updater",
    "src/ipc",
    "src/commands",
    "src/window",
    "src/app",
    "src/programs",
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

// The namespace of each folder's names; none for the mains.
struct FolderNamespace {
  std::string_view folder, name;
};
constexpr FolderNamespace kNamespaces[] = {
    {"common/base", "pelmo"},
    {"common/json", "pelmo::json"},
    {"common/files", "pelmo::files"},
    {"common/hasher", "pelmo"},
    {"quillet/workers", "pelmo::quillet"},
    {"quillet/models", "pelmo::quillet"},
    {"quillet/filesystem", "pelmo::quillet"},
    {"quillet/hashing", "pelmo::quillet"},
    {"quillet/progress", "pelmo::quillet"},
    {"quillet/cache", "pelmo::quillet"},
    {"quillet/scan", "pelmo::quillet"},
    {"quillet", "pelmo::quillet"},
    {"src/models", "pelmo"},
    {"src/platform", "pelmo::platform"},
    {"src/api", "pelmo::api"},
    {"src/core", "pelmo"},
    {"src/web", "pelmo::web"},
    {"src/services", "pelmo::services"},
    {"src/updater", "pelmo::updater"},
    {"src/ipc", "pelmo::ipc"},
    {"src/commands", "pelmo::commands"},
    {"src/window", "pelmo::window"},
    {"src/app", "pelmo"},
    {"src/programs", ""},
    {"devservice", "pelmo::dev"},
};

std::optional<std::string_view> namespace_of(std::string_view folder) {
  for (const FolderNamespace& entry : kNamespaces) {
    if (entry.folder == folder) return entry.name;
  }
  return std::nullopt;
}

// The text without its comments, string and character literals (each left
// as an empty pair of quotes), so that no brace or word inside them counts.
std::string code_only(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      i = std::min(text.find('\n', i), text.size());
    } else if (text.compare(i, 2, "/*") == 0) {
      i = std::min(text.find("*/", i + 2), text.size() - 2) + 2;
    } else if (text.compare(i, 2, "R\"") == 0) {
      const std::size_t open = text.find('(', i);
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      i = std::min(text.find(close, open), text.size()) + close.size();
      out += "\"\"";
    } else if (text[i] == '"' ||
               (text[i] == '\'' &&
                (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))) {
      // (A quote after a digit separates digits: 1'000.)
      const char quote = text[i++];
      while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
      ++i;
      out.append(2, quote);
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The named namespaces a file opens outside any other (nested ones, such as
// a detail namespace, belong to theirs), less those that only declare a class
// of another folder ahead of its use.
std::vector<std::string> top_namespaces(std::string_view text) {
  const std::string code = code_only(text);
  const std::regex opening(R"re(^namespace\s+([\w:]+)\s*\{)re");
  const std::regex only_declarations(R"re(^\s*((class|struct)\s+\w+\s*;\s*)*$)re");
  std::vector<std::string> names;
  int depth = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    if (code[i] == '}') --depth;
    const bool word_start =
        i == 0 || !(std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_');
    if (depth != 0 || !word_start || code.compare(i, 9, "namespace") != 0) continue;
    std::smatch m;
    const std::string rest = code.substr(i, code.find('{', i) + 1 - i);
    if (!std::regex_search(rest, m, opening)) continue;
    // The body, up to the brace that closes it.
    std::size_t end = i + rest.size();
    for (int inner = 1; end < code.size() && inner > 0; ++end)
      inner += code[end] == '{' ? 1 : code[end] == '}' ? -1 : 0;
    const std::string body = code.substr(i + rest.size(), end - 1 - (i + rest.size()));
    if (!std::regex_match(body, only_declarations)) names.push_back(m[1].str());
    i = end - 1;
  }
  return names;
}

TEST(Layers, TheNamespacesAFileDeclaresItsNamesIn) {
  struct Row {
    std::string_view text;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"namespace pelmo::api {\nint f();\n}  // namespace pelmo::api\n", {"pelmo::api"}},
      {"namespace pelmo::api {\nclass DownloadClient;\n}\nnamespace pelmo::updater {\nint "
       "f();\n}\n",
       {"pelmo::updater"}},
      {"namespace pelmo::web {\nnamespace detail {\nint g();\n}\n}\n", {"pelmo::web"}},
      {"// namespace pelmo::old {\n/* namespace x { */\nnamespace pelmo {\nnamespace {\n}\n}\n",
       {"pelmo"}},
      {"namespace pelmo {\nconst char* s = R\"(} namespace y {)\";\nchar c = '}';\nint n = "
       "1'000;\n}\nnamespace z {\nint h;\n}\n",
       {"pelmo", "z"}},
      {"namespace fs = std::filesystem;\nusing namespace std;\nint main() {}\n", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(top_namespaces(row.text), row.names) << row.text;
}

TEST(Layers, TheRuleItself) {
  struct Row {
    std::string_view from, to;
    bool allowed;
  };
  const Row rows[] = {
      {"src/updater", "src/core", true},
      {"src/core", "src/updater", false},
      {"src/updater", "src/updater", true},
      {"src/updater", "src/services", true},
      {"src/services", "src/updater", false},
      {"src/api", "common/json", true},
      {"common/json", "common/base", true},
      {"common/base", "common/json", false},
      {"common/files", "src/platform", false},
      {"quillet/scan", "src/updater", false},
      {"src/updater", "quillet/scan", false},
      {"quillet/cache", "quillet", false},
      {"quillet", "quillet/cache", true},
      {"devservice", "src/services", true},
      {"src/services", "devservice", false},
      {"quillet/hashing", "quillet/filesystem", true},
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
std::optional<fs::path> resolve(const fs::path& root, const fs::path& includer,
                                const std::string& name) {
  std::vector<fs::path> candidates{root / name};
  const std::string tower(tower_of(relative_folder(root, includer)));
  if (tower == "src" || tower == "devservice") candidates.push_back(root / "src" / name);
  candidates.push_back(includer.parent_path() / name);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate)) return fs::weakly_canonical(candidate);
  }
  return std::nullopt;
}

// Every header and source file of our code.
std::vector<fs::path> our_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (std::string_view top : {"common", "quillet", "src", "devservice"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (entry.is_regular_file() && (extension == ".h" || extension == ".cc"))
        files.push_back(entry.path());
    }
  }
  return files;
}

std::string one_a_line(const std::vector<std::string>& faults) {
  std::string report;
  for (const std::string& fault : faults) report += fault + "\n";
  return report;
}

TEST(Layers, NoIncludeRunsUpwardOrAcrossTowers) {
  const fs::path root = fs::weakly_canonical(project_root());
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> faults;
  std::size_t includes_seen = 0;
  for (const fs::path& path : our_files(root)) {
    const std::string from = relative_folder(root, path);
    if (!floor_of(from)) {
      faults.push_back(from + " has no place in the layers (" + path.filename().string() + ")");
      continue;
    }
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const auto target = resolve(root, path, m[1].str());
      if (!target) continue;
      ++includes_seen;
      const std::string to = relative_folder(root, *target);
      const std::string where = fs::relative(path, root).generic_string() + ":" +
                                std::to_string(number) + " includes " + m[1].str();
      if (!floor_of(to)) {
        faults.push_back(where + ", in " + to + ", which has no place in the layers");
      } else if (!may_include(from, to)) {
        faults.push_back(where + ": " + from + " may not use " + to);
      }
    }
  }
  // The walk found the code at all.
  EXPECT_GT(includes_seen, 500u);
  EXPECT_TRUE(faults.empty()) << one_a_line(faults);
}

TEST(Layers, EveryFileDeclaresItsNamesInItsFoldersNamespace) {
  const fs::path root = fs::weakly_canonical(project_root());
  std::vector<std::string> faults;
  std::size_t files_seen = 0;
  for (const fs::path& path : our_files(root)) {
    const std::string folder = relative_folder(root, path);
    const std::string file = fs::relative(path, root).generic_string();
    const auto expected = namespace_of(folder);
    if (!expected) {
      faults.push_back(folder + " has no namespace of its own (" + file + ")");
      continue;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ++files_seen;
    for (const std::string& name : top_namespaces(text.str())) {
      if (name != *expected) {
        faults.push_back(file + " declares names in " + name + ", not in " +
                         (expected->empty() ? std::string("none") : std::string(*expected)));
      }
    }
  }
  // The walk found the code at all.
  EXPECT_GT(files_seen, 200u);
  EXPECT_TRUE(faults.empty()) << one_a_line(faults);
}

// The README's map of the code ("## The code"): one item a folder, each
// "- `folder/`: what it holds. Uses `a/`, `b/` and `common/`." (an item may
// run on over lines indented by two spaces). What is wrong with it against
// the folders that hold our code, each fault a sentence.
std::vector<std::string> code_map_faults(std::string_view readme,
                                         const std::vector<std::string>& code_folders,
                                         const std::function<bool(const std::string&)>& is_folder) {
  std::vector<std::string> faults;
  const std::string_view heading = "\n## The code\n";
  const std::size_t start = readme.find(heading);
  if (start == std::string_view::npos) return {"the README has no section \"The code\""};
  std::string_view section = readme.substr(start + heading.size());
  section = section.substr(0, section.find("\n## "));

  std::vector<std::string> items;
  std::istringstream lines{std::string(section)};
  bool in_item = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("- ")) {
      items.push_back(line);
    } else if (in_item && line.starts_with("  ")) {
      items.back() += " " + line.substr(2);
      continue;
    }
    in_item = line.starts_with("- ");
  }

  const std::regex named(R"re(^- `([^`]+)`:)re");
  const std::regex quoted(R"re(`([^`]+)`)re");
  std::set<std::string> mapped;
  std::optional<std::size_t> last_floor;
  std::string last_folder;
  for (const std::string& item : items) {
    std::smatch m;
    if (!std::regex_search(item, m, named)) {
      faults.push_back("a line of the map names no folder: " + item);
      continue;
    }
    std::string folder = m[1].str();
    while (folder.ends_with('/')) folder.pop_back();
    if (!is_folder(folder)) {
      faults.push_back("the map names " + folder + ", which is no folder");
      continue;
    }
    if (!mapped.insert(folder).second) faults.push_back(folder + " has two lines in the map");
    const auto floor = floor_of(folder);
    if (!floor) continue;
    if (last_floor && *floor < *last_floor)
      faults.push_back(folder + " is mapped after " + last_folder + ", which stands on it");
    last_floor = floor;
    last_folder = folder;
    // What the line says the folder uses must be what it may use.
    const std::size_t uses = item.find(" Uses ");
    if (uses == std::string::npos) {
      faults.push_back("the line of " + folder + " does not say what it uses");
      continue;
    }
    const std::string used_text = item.substr(uses);
    for (std::sregex_iterator it(used_text.begin(), used_text.end(), quoted), end; it != end;
         ++it) {
      std::string used = (*it)[1].str();
      while (used.ends_with('/')) used.pop_back();
      const bool allowed =
          floor_of(used)
              ? used != folder && may_include(folder, used)
              : used != tower_of(folder) && stands_on(tower_of(folder), used) && is_folder(used);
      if (!allowed)
        faults.push_back("the map says " + folder + " uses " + used + ", which it may not");
    }
  }
  for (const std::string& folder : code_folders) {
    if (!mapped.contains(folder)) faults.push_back(folder + " has no line in the map");
  }
  return faults;
}

TEST(Layers, TheMapsFaults) {
  const std::vector<std::string> folders = {"common/base", "common/json", "src/models"};
  const auto is_folder = [](const std::string& name) {
    return name == "common" || name == "common/base" || name == "common/json" ||
           name == "src/models" || name == "tests";
  };
  const std::string head = "# x\n\n## The code\n\nThe layers.\n\n";
  const std::string base = "- `common/base/`: errors. Uses nothing of ours.\n";
  const std::string json = "- `common/json/`: records,\n  written. Uses `common/base/`.\n";
  const std::string models = "- `src/models/`: the records. Uses `common/`.\n";
  struct Row {
    std::string readme;
    std::vector<std::string> faults;
  };
  const Row rows[] = {
      {head + base + json + models + "\nBeside them:\n\n- `tests/`: the tests.\n\n## Next\n- x\n",
       {}},
      {"# x\n", {"the README has no section \"The code\""}},
      {head + base + models, {"common/json has no line in the map"}},
      {head + base + json + models + "- `bin/`: programs.\n",
       {"the map names bin, which is no folder"}},
      {head + base + json + models + "- the rest.\n",
       {"a line of the map names no folder: - the rest."}},
      {head + json + base + models,
       {"common/base is mapped after common/json, which stands on it"}},
      {head + base + json + models + base,
       {"common/base has two lines in the map",
        "common/base is mapped after src/models, which stands on it"}},
      {head + "- `common/base/`: errors. Uses `common/json/`.\n" + json + models,
       {"the map says common/base uses common/json, which it may not"}},
      {head + base + json + "- `src/models/`: records. Uses `src/models/` and `common/`.\n",
       {"the map says src/models uses src/models, which it may not"}},
      {head + base + "- `common/json/`: records. Uses `common/`.\n" + models,
       {"the map says common/json uses common, which it may not"}},
      {head + base + json + "- `src/models/`: the records.\n",
       {"the line of src/models does not say what it uses"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(code_map_faults(row.readme, folders, is_folder), row.faults) << row.readme;
  }
}

TEST(Layers, TheReadmeMapsEveryFolderInItsLayer) {
  const fs::path root = fs::weakly_canonical(project_root());
  std::set<std::string> folders;
  for (const fs::path& path : our_files(root)) folders.insert(relative_folder(root, path));
  std::ifstream in(root / "README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  const auto faults =
      code_map_faults(readme.str(), {folders.begin(), folders.end()},
                      [&](const std::string& name) { return fs::is_directory(root / name); });
  // The walk found the folders at all.
  EXPECT_GT(folders.size(), 20u);
  EXPECT_TRUE(faults.empty()) << one_a_line(faults);
}

}  // namespace
