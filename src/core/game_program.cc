/*
 * Gives the game program's place in the forms its callers need: a relative path, a key for
 * comparison and a full path inside a folder. All of them derive from relative_executable_path, so
 * they stay in step when that changes.
 */
#include "core/game_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "common/base/text.h"
#include "common/files/client_files.h"
#include "common/files/client_path_forms.h"

namespace pelmo {

// Text that is neither x86 nor 32 means x64, the empty text included: " X86 " gives kX86, while
// "i386" gives kX64.
ClientArchitecture normalize_client_architecture(std::string_view text) {
  std::string word = ascii_lower(trim_unicode(text));
  return word == "x86" || word == "32" ? ClientArchitecture::kX86 : ClientArchitecture::kX64;
}

std::string_view relative_executable_path(ClientArchitecture architecture) {
  return architecture == ClientArchitecture::kX86 ? R"(bin32\RUVO.bin)" : R"(bin64\RUVO.bin)";
}

std::string program_relative_path(ClientArchitecture architecture) {
  std::string relative;
  for (char c : relative_executable_path(architecture)) relative += c == '\\' ? '/' : c;
  return relative;
}

std::string program_key(ClientArchitecture architecture) {
  return files::normalize_client_path(relative_executable_path(architecture));
}

std::string program_inside(std::string_view folder, ClientArchitecture architecture) {
  std::string relative = program_relative_path(architecture);
  // The file placing writes for the program's path, among names that differ
  // only in letter case too; links are followed, as by the path itself.
  std::string path(folder);
  // If the folder cannot be opened or no spot is found, the relative path stays as built, so the
  // caller gets a path whether or not the program exists.
  int root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) {
    auto spot = files::locate_client_file_at(root, relative, false, files::Links::kFollow);
    ::close(root);
    if (spot) relative = std::move(spot->relative);
  }
  // Testing for empty first keeps back() off an empty string. A folder given as "/games" or
  // "/games/" leads to the same path.
  if (path.empty() || path.back() != '/') path += '/';
  return path + relative;
}

bool is_game_program_path(std::string_view relative) {
  std::string key = files::normalize_client_path(relative);
  return key == program_key(ClientArchitecture::kX64) ||
         key == program_key(ClientArchitecture::kX86);
}

}  // namespace pelmo
