/*
 * Gives the tests scratch folders, repeatable file contents, manifests and child processes. Child
 * processes are started through spawn, which lays out descriptors 0 to 4 and the environment
 * before the program runs. A captured run is then collected by draining its pipes and waiting for
 * its pid, either at once through finish or later through the TiedRun functions. drain closes the
 * descriptor it reads and a pid can be waited for once, so the TiedRun functions set pid and
 * lifeline to -1 when they are used up.
 */
#include "test_support.h"

#include <blake3.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/folder_obstacles.h"

extern char** environ;

namespace quillet_test {

namespace {

// mkdtemp replaces the six X characters in place, so it needs a writable buffer of its own, and
// the same string then holds the final path.
fs::path made_temporary_folder(const fs::path& base) {
  std::string tmpl = (base / "quillet-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

TempDir::TempDir() : path_(made_temporary_folder(fs::temp_directory_path())) {}

TempDir::TempDir(InMemory)
    : path_(made_temporary_folder(fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path())) {}

// A test may have taken away the folder's own access rights, which would stop the removal, so they
// are given back first. Only the top folder is treated this way. The error code overloads keep a
// failure from throwing out of a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that is missing or cannot be opened reads as an empty string; nothing is thrown.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
// A xorshift generator that writes eight bytes per step. The state must not be zero, because zero
// would stay zero, and it is handed back so that a following block continues the sequence.
void fill_pattern(char* out, std::size_t size, std::uint64_t& state) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out + i, &state, 8);
  }
  // The rest is cut from the last state without another step. With size 13, one step fills bytes 0
  // to 7, and bytes 8 to 12 take the five lowest bytes of that same state.
  for (; i < size; ++i) out[i] = static_cast<char>(state >> (8 * (i % 8)));
}
}  // namespace

std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The seed has 32 bits and can only change the lower half of the constant, so the state cannot
  // become zero whatever seed is given.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  fill_pattern(out.data(), size, state);
  return out;
}

void write_pattern_file(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  // The buffer size is a multiple of eight, so splitting the file into blocks does not disturb the
  // sequence: the file holds the same bytes as pattern_bytes with this size and seed.
  std::vector<char> buf(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
    fill_pattern(buf.data(), n, state);
    std::fwrite(buf.data(), 1, n, f);
    done += n;
  }
  std::fclose(f);
}

void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
  // Access and modification time are both set, to a whole second. Because of AT_SYMLINK_NOFOLLOW,
  // a symbolic link gets the time itself and not its target.
  struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed");
  }
}

std::string blake3_hex(const std::string& data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  std::uint8_t out[32];
  blake3_hasher_finalize(&h, out, 32);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high half of each byte comes first, so 0xA5 becomes "a5", and 32 bytes give 64 lower-case
  // characters.
  for (auto b : out) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

namespace {

// Both descriptors are -1 when nothing is captured. Otherwise they are read ends that the receiver
// must close, which drain does.
struct Spawned {
  pid_t pid;
  int out_fd;
  int err_fd;
};

// `capture`: standard output and error come back through pipes, unless
// `stdout_path` names a file for standard output. `handed`: a workspace
// handed over as the launcher does.
Spawned spawn(const std::string& program, const std::vector<std::string>& args, bool capture,
              const std::string& stdout_path = {}, const HandedWorkspace* handed = nullptr,
              const std::vector<std::string>& wrapper = {}, int* lifeline = nullptr) {
  // The wrapper's words come first, so argv[0] is the wrapper's program when there is one.
  // posix_spawn does not search PATH, so argv[0] has to be a path.
  std::vector<char*> argv;
  for (const auto& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (capture) {
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes at 1
    // and 2 do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (stdout_path.empty()) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      // There is no O_CREAT, so the file must already exist. The output pipe then has no writer in
      // the child and reads as empty.
      posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  int lifeline_ends[2] = {-1, -1};
  if (lifeline) {
    // The child gets only the read end. A write end inherited by it would keep the pipe open, and
    // it would never see end of file when the caller closes the lifeline.
    if (pipe2(lifeline_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, lifeline_ends[0], 0);
    environment.push_back("QUILLET_LAUNCHER_FD=0");
    *lifeline = lifeline_ends[1];
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  int passed = -1, client = -1;
  if (handed) {
    // From a number above 4, so that the duplication clears close-on-exec.
    passed = fcntl(handed->fd, F_DUPFD_CLOEXEC, 10);
    // The actions run in the order they were added. A pipe end may itself be number 3 or 4, so the
    // copies to 0, 1 and 2 have to come before these targets are overwritten.
    posix_spawn_file_actions_adddup2(&actions, passed, 3);
    environment.push_back("QUILLET_WORKSPACE_FD=3");
    environment.push_back("QUILLET_WORKSPACE=" + handed->path);
    if (handed->client_fd >= 0) {
      client = fcntl(handed->client_fd, F_DUPFD_CLOEXEC, 10);
      posix_spawn_file_actions_adddup2(&actions, client, 4);
      environment.push_back("QUILLET_CLIENT_DIR_FD=4");
    }
  }
  // The pointers are taken only after the last string has been added, because a growing vector
  // moves its strings and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (passed >= 0) close(passed);
  if (client >= 0) close(client);
  if (lifeline_ends[0] >= 0) close(lifeline_ends[0]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  if (capture) {
    // The parent must give up its write ends, or drain would wait forever for an end of file that
    // its own process holds back.
    close(out[1]);
    close(err[1]);
  }
  return {pid, out[0], err[0]};
}

std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file and a read error both end the loop, and what was read so far is returned.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // An exit with code 3 gives 3 and a death by SIGKILL gives -9, so the sign tells the two apart.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

namespace {

// Reads both outputs of a captured run to their ends and waits for it.
ProcessResult finish(const Spawned& s) {
  ProcessResult r;
  // Both pipes are read at the same time. Read one after the other, a child that fills the second
  // pipe would block and never close the first. Waiting comes last for the same reason.
  std::thread err_reader([&] { r.err = drain(s.err_fd); });
  r.out = drain(s.out_fd);
  err_reader.join();
  r.exit_code = wait_for(s.pid);
  return r;
}

}  // namespace

ProcessResult run_quillet(const std::vector<std::string>& args) {
  return run_quillet_with_stdout(args, {});
}

ProcessResult run_quillet_with_stdout(const std::vector<std::string>& args,
                                      const std::string& stdout_path) {
  return run_quillet_handed(args, nullptr, stdout_path);
}

ProcessResult run_quillet_handed(const std::vector<std::string>& args,
                                 const HandedWorkspace* handed, const std::string& stdout_path) {
  return finish(spawn(PELMO_QUILLET_PATH, args, true, stdout_path, handed));
}

ProcessResult run_quillet_bound_by_file_modes(const std::vector<std::string>& args) {
  return finish(
      spawn(PELMO_QUILLET_PATH, args, true, {}, nullptr, pelmo::test::bound_by_file_modes()));
}

// Nothing reads the outputs until the run is collected, so a child that writes more than a pipe
// holds would block and not end by itself.
TiedRun start_quillet_tied(const std::vector<std::string>& args, const HandedWorkspace* handed) {
  int lifeline = -1;
  Spawned s = spawn(PELMO_QUILLET_PATH, args, true, {}, handed, {}, &lifeline);
  return {s.pid, lifeline, s.out_fd, s.err_fd};
}

std::optional<ProcessResult> tied_run_ended(TiedRun& run) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. A run that was already collected
  // has pid -1 and gives nothing again.
  if (run.pid < 0 || waitpid(run.pid, &status, WNOHANG) != run.pid) return std::nullopt;
  // The number may be reused once the child is collected, so it is forgotten here, and
  // end_tied_run cannot kill an unrelated process.
  run.pid = -1;
  ProcessResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.out = drain(run.out_fd);
  r.err = drain(run.err_fd);
  if (run.lifeline >= 0) close(std::exchange(run.lifeline, -1));
  return r;
}

ProcessResult end_tied_run(TiedRun& run) {
  // Killing comes before the lifeline is closed, so a running child has no chance to react to the
  // close. One that has already ended keeps its own exit code.
  if (run.pid >= 0) kill(run.pid, SIGKILL);
  if (run.lifeline >= 0) close(std::exchange(run.lifeline, -1));
  ProcessResult r;
  // After tied_run_ended has collected the run, the result stays at its defaults: exit code -1 and
  // empty outputs.
  if (run.pid >= 0) {
    r = finish({run.pid, run.out_fd, run.err_fd});
    run.pid = -1;
  }
  return r;
}

// There are no pipes to close here, but the caller still has to collect the pid with wait_for.
pid_t spawn_quillet(const std::vector<std::string>& args) {
  return spawn(PELMO_QUILLET_PATH, args, false).pid;
}

std::string b3sum(const fs::path& path, bool no_mmap) {
  // --no-names leaves the digest alone on the line, so only the trailing newline has to be
  // trimmed. The exit code is dropped, and the caller sees just what was printed.
  std::vector<std::string> args = {"--no-names"};
  if (no_mmap) args.push_back("--no-mmap");
  args.push_back(path.string());
  Spawned s = spawn("/usr/bin/b3sum", args, true);
  std::string out = drain(s.out_fd);
  drain(s.err_fd);
  wait_for(s.pid);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string manifest_json(const std::vector<ManifestFile>& files,
                          const std::vector<std::string>& excluded,
                          const std::vector<std::string>& repair_if_missing,
                          const std::string& release) {
  nlohmann::ordered_json m;
  m["schemaVersion"] = "pelmo-ruvo-update-manifest.v1";
  // Channel, release, publication time in Unix seconds and signature reappear in the
  // manifestSignature that the scan tests compare, with 2024-05-01T10:00:00Z as 1714557600.
  // Changing one of these constants changes that expected string.
  m["channel"] = "live";
  m["releaseVersion"] = release;
  m["publishedAt"] = "2024-05-01T10:00:00Z";
  m["minimumLauncherVersion"] = nullptr;
  m["hashAlgorithm"] = "blake3";
  m["downloadBaseUrl"] = "https://content.example.test/client";
  m["excludedPaths"] = excluded;
  m["repairIfMissingPaths"] = repair_if_missing;
  m["releaseNotes"] = nlohmann::ordered_json::array();
  auto list = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    // A braced list whose members are all pairs starting with a string becomes a JSON object. An
    // empty digest gives the blob path "blobs/x", so the path never ends in a bare slash.
    list.push_back({{"path", f.path},
                    {"size", f.size},
                    {"blake3", f.blake3},
                    {"blobPath", "blobs/" + (f.blake3.empty() ? std::string("x") : f.blake3)},
                    {"policy", f.policy}});
  }
  m["files"] = list;
  m["signature"] = {
      {"algorithm", "ed25519"}, {"keyId", "release-key"}, {"signature", "c2lnbmF0dXJl"}};
  return m.dump(2);
}

}  // namespace quillet_test
