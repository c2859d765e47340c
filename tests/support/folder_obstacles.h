// What a game folder may hold that a walk of it must cope with: folders it
// cannot list by their path, or at all, and names that differ only in letter
// case; shared by the launcher's and the hasher's tests.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/folder_chain.h"

namespace pelmo::test {

inline void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A chain deeper than PATH_MAX below `top`; its last folder holds the file
// end.bin.
inline void make_deep_chain(const std::string& top) {
  ASSERT_TRUE(make_folder_chain(top, 20, kChainName, "end.bin")) << top;
}

// The names of a folder in the order its listing gives them.
inline std::vector<std::string> listing_order(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Writes `exact` in `folder` and a twin of it (the same name in other ASCII
// letter cases) that the folder lists after it, as neither the inventories
// nor the order a disk lists names in may decide which file a path names.
// The listing order is the disk's own (creation order, or the names'
// hashes): spellings and creation orders are tried until one lists the twin
// last. The twin's name.
inline std::string twin_listed_after(const std::string& folder, const std::string& exact,
                                     const std::string& exact_bytes,
                                     const std::string& twin_bytes) {
  std::filesystem::create_directories(folder);
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (std::isalpha(static_cast<unsigned char>(exact[i]))) letters.push_back(i);
  }
  for (unsigned flips = 1; flips < (1u << letters.size()); ++flips) {
    std::string twin = exact;
    for (std::size_t b = 0; b < letters.size(); ++b) {
      if (flips & (1u << b)) {
        char& c = twin[letters[b]];
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                        : static_cast<char>(std::toupper(c));
      }
    }
    for (bool twin_first : {true, false}) {
      std::filesystem::remove(folder + "/" + exact);
      std::filesystem::remove(folder + "/" + twin);
      write_whole(folder + "/" + (twin_first ? twin : exact),
                  twin_first ? twin_bytes : exact_bytes);
      write_whole(folder + "/" + (twin_first ? exact : twin),
                  twin_first ? exact_bytes : twin_bytes);
      std::vector<std::string> order = listing_order(folder);
      auto at = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
      };
      if (at(twin) > at(exact)) return twin;
    }
    std::filesystem::remove(folder + "/" + twin);
  }
  ADD_FAILURE() << "no twin of " << exact << " is listed after it in " << folder;
  return exact;
}

// A wrapper under which a program (and every program it starts) is bound by
// file modes as any user is: root, as the tests run, otherwise passes over
// them, so that a folder of mode 000 could not stand for one it cannot list.
inline std::vector<std::string> bound_by_file_modes() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
}

}  // namespace pelmo::test
