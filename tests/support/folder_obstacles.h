// What a game folder may hold that a walk of it must cope with: folders it
// cannot list by their path, or at all, and names that differ only in letter
// case; shared by the launcher's and the hasher's tests.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmo::test {

inline void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The name of each folder of a chain: near the longest a name may be.
inline const std::string kChainName(250, 'd');

// A chain of `levels` folders below `top` (made when missing), each made
// below the one before, as no path that long can be opened: 20 levels lie
// deeper than PATH_MAX. The last folder's descriptor, or -1 when a level
// could not be made.
inline int make_folder_chain(const std::string& top, int levels) {
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = top.find('/', at + 1);
    made = top.substr(0, at);
    ::mkdir(made.c_str(), 0755);
  }
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    ::mkdirat(fd, kChainName.c_str(), 0755);
    int next = ::openat(fd, kChainName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Removes a chain that make_folder_chain made below `top`, with the files
// its last folder holds, each folder below its parent's descriptor and two
// descriptors at a time: a removal by path cannot reach it, and a recursive
// one holds a descriptor for each level. Whether the chain is gone.
inline bool remove_folder_chain(const std::string& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int depth = 0;
  for (int next; (next = ::openat(fd, kChainName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
       ++depth) {
    ::close(fd);
    fd = next;
  }
  if (DIR* last = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) {
    while (dirent* e = ::readdir(last)) {
      if (e->d_type != DT_DIR) ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(last);
  }
  bool removed = true;
  for (; depth > 0; --depth) {
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    removed = fd >= 0 && ::unlinkat(fd, kChainName.c_str(), AT_REMOVEDIR) == 0;
    if (!removed) break;
  }
  if (fd >= 0) ::close(fd);
  return removed;
}

// A chain deeper than PATH_MAX below `top`; its last folder holds the file
// end.bin.
inline void make_deep_chain(const std::string& top) {
  int fd = make_folder_chain(top, 20);
  ASSERT_GE(fd, 0);
  int file = ::openat(fd, "end.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0);
  if (file >= 0) ::close(file);
  ::close(fd);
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
                                     const std::string& exact_bytes, const std::string& twin_bytes) {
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
      write_whole(folder + "/" + (twin_first ? twin : exact), twin_first ? twin_bytes : exact_bytes);
      write_whole(folder + "/" + (twin_first ? exact : twin), twin_first ? exact_bytes : twin_bytes);
      std::vector<std::string> order = listing_order(folder);
      auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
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
