// Guards the running account's own launcher data folder around a test run:
//   data_folder_state record <file>    writes the folder's state to <file>
//   data_folder_state compare <file>   names what differs from it; exit 1
// Every test keeps to temporary data folders of its own, so whatever a run
// adds, removes or rewrites there was left by a test that did not.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "platform/local_data.h"

namespace {

namespace fs = std::filesystem;

// Each entry below the folder (links not followed), by its path below it:
// its kind, and a file's size and modification time. Nothing when there is
// no folder.
std::map<std::string, std::string> state_of(const std::string& folder) {
  std::map<std::string, std::string> entries;
  auto describe = [](const fs::path& path) -> std::string {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "gone";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISLNK(st.st_mode)) return "link";
    if (!S_ISREG(st.st_mode)) return "other";
    return "file " + std::to_string(st.st_size) + " bytes, modified " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return entries;
  entries["."] = describe(folder);
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    entries[fs::relative(it->path(), folder).generic_string()] = describe(it->path());
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "record") != 0 && std::strcmp(argv[1], "compare") != 0)) {
    std::cerr << "usage: data_folder_state record|compare <file>\n";
    return 2;
  }
  const std::string folder = pelmo::platform::launcher_data_dir().value_or("");
  const auto now = folder.empty() ? std::map<std::string, std::string>{} : state_of(folder);
  if (std::strcmp(argv[1], "record") == 0) {
    std::ofstream out(argv[2], std::ios::trunc);
    for (const auto& [path, kind] : now) out << path << '\t' << kind << '\n';
    out.close();
    if (!out) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 2;
    }
    std::cout << "The launcher data folder " << folder << " holds " << now.size()
              << " entries before the tests.\n";
    return 0;
  }

  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "no record of the folder's state in " << argv[2] << "\n";
    return 2;
  }
  std::map<std::string, std::string> before;
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) before[line.substr(0, tab)] = line.substr(tab + 1);
  }
  int differences = 0;
  auto report = [&](const std::string& path, const std::string& what) {
    if (differences++ == 0)
      std::cout << "The tests changed the running account's launcher data folder " << folder
                << " (a test that reaches the data folder needs one of its own):\n";
    std::cout << "  " << path << ": " << what << "\n";
  };
  for (const auto& [path, kind] : now) {
    const auto was = before.find(path);
    if (was == before.end()) {
      report(path, "added (" + kind + ")");
    } else if (was->second != kind) {
      report(path, "was " + was->second + ", is " + kind);
    }
  }
  for (const auto& [path, kind] : before) {
    if (!now.contains(path)) report(path, "removed (" + kind + ")");
  }
  if (differences == 0) std::cout << "The launcher data folder " << folder << " is as it was.\n";
  return differences == 0 ? 0 : 1;
}
