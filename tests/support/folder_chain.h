// A chain of nested folders far deeper than any path can reach, for the
// tests and the benchmarks of the walks: each folder is made below its
// parent's descriptor, and a tree is removed the same way, one folder at a
// time, as no path reaches its end and the standard library's remove_all
// holds a descriptor open for every level (6,000 of them fail where a
// process may have 1,024). Header-only and free of the test framework, so
// that the benchmarks build it too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pelmo::test {

// The name of each folder of a chain by default: near the longest a name may
// be, so that 20 levels lie deeper than PATH_MAX.
inline const std::string kChainName(250, 'd');

// Removes the non-folders of the folder open at `fd` and gives back the
// names of its folders.
inline std::vector<std::string> empty_but_folders(int fd, bool& complete) {
  std::vector<std::string> folders;
  DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) {
    complete = false;
    return folders;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (e->d_type == DT_DIR ||
        (e->d_type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode))) {
      folders.push_back(std::move(name));
    } else if (::unlinkat(fd, e->d_name, 0) != 0) {
      complete = false;
    }
  }
  ::closedir(dir);
  return folders;
}

// Removes the folder at `path` and everything below it, reaching every entry
// below its parent's descriptor and climbing back through "..": one open
// descriptor and no path longer than a name, however deep the tree. False
// when something stayed.
inline bool remove_tree_below_descriptors(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct Level {
    std::string name;                  // in the folder above
    std::vector<std::string> folders;  // still to remove
  };
  bool complete = true;
  std::vector<Level> levels;
  levels.push_back({"", empty_but_folders(fd, complete)});
  for (;;) {
    if (!levels.back().folders.empty()) {
      std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        complete = false;
        continue;
      }
      ::close(fd);
      fd = next;
      levels.push_back({std::move(name), empty_but_folders(fd, complete)});
      continue;
    }
    if (levels.size() == 1) break;
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (up < 0) return false;
    if (::unlinkat(up, levels.back().name.c_str(), AT_REMOVEDIR) != 0) complete = false;
    levels.pop_back();
    fd = up;
  }
  ::close(fd);
  return complete && ::rmdir(path.c_str()) == 0;
}

// Makes `levels` folders named `name`, each in the one before, below `top`
// (made with its parents when missing); with `end_file`, the last one holds
// an empty file of that name. Whether all of it was made.
inline bool make_folder_chain(const std::string& top, int levels,
                              const std::string& name = kChainName,
                              const char* end_file = nullptr) {
  for (std::size_t at = 0; at != std::string::npos;) {
    at = top.find('/', at + 1);
    ::mkdir(top.substr(0, at).c_str(), 0755);
  }
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    ::mkdirat(fd, name.c_str(), 0755);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  bool made = fd >= 0;
  if (made && end_file != nullptr) {
    int file = ::openat(fd, end_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    made = file >= 0;
    if (file >= 0) ::close(file);
  }
  if (fd >= 0) ::close(fd);
  return made;
}

// Such a chain, removed with everything below `top` at the end of the scope.
class FolderChain {
 public:
  FolderChain(std::string top, int levels, const std::string& name = kChainName,
              const char* end_file = nullptr)
      : top_(std::move(top)), made_(make_folder_chain(top_, levels, name, end_file)) {}
  ~FolderChain() { (void)remove_tree_below_descriptors(top_); }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Whether every folder (and the end file) was made.
  bool made() const { return made_; }

 private:
  std::string top_;
  bool made_;
};

}  // namespace pelmo::test
