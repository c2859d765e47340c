// A chain of nested folders far deeper than any path can reach, for the tests
// and the benchmark of the walk: each folder is made below its parent's
// descriptor, and the chain is removed the same way, one folder at a time,
// since neither a path to its end nor a path-built removal would do (the
// standard library's remove_all takes a quarter of a minute for 6,000
// levels). Header-only, so that the benchmark builds it too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillet_test {

// Removes the folder at `path` and everything below it, reaching every entry
// below its parent's descriptor and climbing back through "..": as many
// open descriptors and as long a path as one folder needs, however deep the
// tree. False when something stayed.
inline bool remove_tree_below_descriptors(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> down;  // the names from `path` to the folder open at fd
  bool complete = true;
  while (fd >= 0) {
    std::string folder;
    if (DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) {
      while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        bool is_folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN &&
                                                 ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                 S_ISDIR(st.st_mode));
        if (is_folder) {
          folder = std::move(name);
          break;
        }
        if (::unlinkat(fd, e->d_name, 0) != 0) complete = false;
      }
      ::closedir(dir);
    }
    if (!folder.empty()) {
      int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        ::close(fd);
        fd = next;
        down.push_back(std::move(folder));
        continue;
      }
      complete = false;  // a folder that cannot be entered stays, with its parents
    }
    if (down.empty()) {
      ::close(fd);
      break;
    }
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (up >= 0 && ::unlinkat(up, down.back().c_str(), AT_REMOVEDIR) != 0) {
      ::close(up);
      return false;
    }
    down.pop_back();
    fd = up;
  }
  return complete && ::rmdir(path.c_str()) == 0;
}

// Makes `levels` folders named `name`, each in the one before, below `top`
// (made when missing, in a folder that is there); with `end_file`, the last
// one holds an empty file of that name. Whether all of it was made.
inline bool make_folder_chain(const std::string& top, int levels, const std::string& name,
                              const char* end_file = nullptr) {
  ::mkdir(top.c_str(), 0755);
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
  FolderChain(std::string top, int levels, const std::string& name, const char* end_file = nullptr)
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

}  // namespace quillet_test
