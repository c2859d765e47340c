// Folders of a game folder that a walk of it cannot list by their path, or
// cannot list at all, shared by the launcher's and the hasher's tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmo::test {

// A chain of folders below `top` (made when missing) whose path is longer
// than PATH_MAX, each made below the one before, as no path that long can be
// opened; its last folder holds the file end.bin.
inline void make_deep_chain(const std::string& top) {
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = top.find('/', at + 1);
    made = top.substr(0, at);
    ::mkdir(made.c_str(), 0755);
  }
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string name(250, 'd');
  for (int level = 0; level < 20 && fd >= 0; ++level) {
    ::mkdirat(fd, name.c_str(), 0755);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  int file = ::openat(fd, "end.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0);
  if (file >= 0) ::close(file);
  ::close(fd);
}

// A wrapper under which a program (and every program it starts) is bound by
// file modes as any user is: root, as the tests run, otherwise passes over
// them, so that a folder of mode 000 could not stand for one it cannot list.
inline std::vector<std::string> bound_by_file_modes() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
}

}  // namespace pelmo::test
