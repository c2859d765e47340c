// A file system that keeps no Unix modes, for the tests of what the
// launcher does where modes say nothing of who wrote an entry.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace pelmo::test {

// An NTFS image mounted through ntfs-3g, a file system that keeps no Unix
// modes (every entry shows 0777), for the scope; unmounted at its end.
class NtfsImageMount {
 public:
  // Why no image can be mounted here, or none.
  static std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "mounting a file system image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "mounting through FUSE needs /dev/fuse";
    if (!find_tool("ntfs-3g") || !find_tool("mkntfs"))
      return "ntfs-3g and mkntfs are not installed (package ntfs-3g)";
    return std::nullopt;
  }

  NtfsImageMount(const std::string& folder, const std::vector<std::string>& options)
      : image_(folder + "/disk.img"),
        path_(folder + "/disk"),
        errors_(folder + "/tool-errors.txt") {
    std::filesystem::create_directories(path_);
    { std::ofstream(image_, std::ios::binary); }
    std::filesystem::resize_file(image_, 64u << 20);
    if (!run({*find_tool("mkntfs"), "-F", "-Q", "-q", image_})) return;
    std::vector<std::string> argv = {*find_tool("ntfs-3g")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {image_, path_});
    mounted_ = run(argv);
  }
  ~NtfsImageMount() {
    if (mounted_ && !run({"umount", path_})) (void)run({"umount", "-l", path_});
  }
  NtfsImageMount(const NtfsImageMount&) = delete;
  NtfsImageMount& operator=(const NtfsImageMount&) = delete;

  bool mounted() const { return mounted_; }
  // What the last tool said when it failed.
  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }

 private:
  static std::optional<std::string> find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    for (std::size_t start = 0, end; start <= folders.size(); start = end + 1) {
      end = std::min(folders.find(':', start), folders.size());
      std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
  }
  // Into a file, not a pipe: the FUSE daemon that ntfs-3g leaves running
  // could hold a pipe open for as long as the disk is mounted.
  bool run(const std::vector<std::string>& argv) {
    int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions o;
    o.argv = argv;
    o.stdout_spec = platform::StdioSpec::null();
    o.stderr_spec =
        err >= 0 ? platform::StdioSpec::file_descriptor(err) : platform::StdioSpec::null();
    auto child = platform::spawn_process(o);
    if (err >= 0) ::close(err);
    if (!child) {
      failure_ = argv[0] + ": " + child.error();
      return false;
    }
    auto status = child->wait();
    if (status && status->code == 0) return true;
    failure_ = argv[0] + " failed: " + read_file(errors_);
    return false;
  }

  std::string image_;
  std::string path_;
  std::string errors_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace pelmo::test
