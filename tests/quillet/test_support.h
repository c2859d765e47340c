// Temporary folders, generated files and child processes for the hasher's tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  // In memory where the system has a memory file system (/dev/shm), for a
  // test of thousands of folders whose removal a disk's journal would make
  // wait for many seconds.
  struct InMemory {};
  explicit TempDir(InMemory);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes `content`, creating the folders on the way.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// Writes `size` bytes of a pattern that depends on `seed`, quickly.
void write_pattern_file(const fs::path& path, std::uint64_t size, std::uint32_t seed);
std::string pattern_bytes(std::size_t size, std::uint32_t seed);
void set_mtime(const fs::path& path, std::int64_t unix_seconds);

// b3sum's digest of a file.
std::string b3sum(const fs::path& path, bool no_mmap = false);
std::string blake3_hex(const std::string& data);

struct ProcessResult {
  int exit_code = -1;  // -signal when killed
  std::string out;
  std::string err;
};

// Runs the built quillet with these arguments and waits for it.
ProcessResult run_quillet(const std::vector<std::string>& args);
// The same with its standard output sent to this file (e.g. /dev/full)
// instead of captured.
ProcessResult run_quillet_with_stdout(const std::vector<std::string>& args,
                                      const std::string& stdout_path);
// The same with a workspace handed over open, as the launcher hands it:
// the descriptor (the child gets its own copy) and the path it stands for;
// with `client_fd`, the game folder too.
struct HandedWorkspace {
  int fd = -1;
  std::string path;
  int client_fd = -1;
};
ProcessResult run_quillet_handed(const std::vector<std::string>& args,
                                 const HandedWorkspace* handed,
                                 const std::string& stdout_path = {});
// Started as the launcher starts it, without waiting: handed the workspace
// when one is given, its standard input the read end of a pipe whose write
// end (the launcher's lifeline) is the caller's to close, its outputs
// captured.
struct TiedRun {
  pid_t pid = -1;
  int lifeline = -1;
  int out_fd = -1;
  int err_fd = -1;
};
TiedRun start_quillet_tied(const std::vector<std::string>& args, const HandedWorkspace* handed);
// Whether it has ended, without waiting; its outputs and exit code once it has.
std::optional<ProcessResult> tied_run_ended(TiedRun& run);
// Kills it when it still runs (a test that failed), closes the lifeline and
// collects it.
ProcessResult end_tied_run(TiedRun& run);

// The same bound by file modes as any user is (root, as the tests run,
// otherwise passes over them), so that a folder of mode 000 cannot be listed.
ProcessResult run_quillet_bound_by_file_modes(const std::vector<std::string>& args);
// Starts it without waiting; its output goes to /dev/null.
pid_t spawn_quillet(const std::vector<std::string>& args);
int wait_for(pid_t pid);

// One manifest file entry and a whole manifest, as the launcher writes them.
struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::string blake3;
  std::string policy = "required";
};
std::string manifest_json(const std::vector<ManifestFile>& files,
                          const std::vector<std::string>& excluded = {},
                          const std::vector<std::string>& repair_if_missing = {},
                          const std::string& release = "1.0.0");

}  // namespace quillet_test
