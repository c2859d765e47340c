// Two accounts of one machine that share a game folder through a group: the
// player, as whom the launcher runs, and another account of the same group
// that may write wherever the group may. Neither needs an entry in the
// account database: a process that drops to a uid is that account.
//
// The launcher runs as the player under setpriv with a umask of 002, as a
// player who shares a group folder works. The other account acts in a child
// of the test process that has dropped its groups, gid and uid: the test
// process runs threads (the service, the test framework), so the child only
// makes system calls, on texts made before it was forked.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pelmo::test {

// Unused ids: no file of the machine's own belongs to them.
inline constexpr uid_t kPlayerUid = 61001;
inline constexpr uid_t kOtherUid = 61002;
inline constexpr gid_t kSharedGid = 61000;

namespace shared_folder_detail {

inline std::optional<std::string> unreachable_by_others(const std::string& program) {
  std::filesystem::path path(program);
  for (std::filesystem::path folder = path.parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
      return "the player cannot reach '" + program + "': '" + folder.string() +
             "' is closed to other users";
    }
    if (folder == folder.root_path()) break;
  }
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 ||
      (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
    return "the player cannot run '" + program + "'";
  }
  return std::nullopt;
}

// A sanitized run hands every program a report file prefix (log_path=) in a
// folder of root's: a program run as the player could write no report there.
inline void open_report_folder(const char* variable) {
  const char* options = std::getenv(variable);
  if (!options) return;
  std::string text = options;
  std::size_t at = text.find("log_path=");
  if (at == std::string::npos) return;
  std::string prefix = text.substr(at + 9, text.find(':', at) - at - 9);
  std::filesystem::path folder = std::filesystem::path(prefix).parent_path();
  struct stat st {};
  if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    ::chmod(folder.c_str(), 01777);
}

}  // namespace shared_folder_detail

// Why the tests cannot act as two accounts here; none when they can.
inline std::optional<std::string> two_accounts_unavailable(
    const std::vector<std::string>& programs) {
  if (::geteuid() != 0) return "acting as two accounts needs root";
  for (const char* tool : {"/usr/bin/setpriv", "/bin/sh", "/usr/bin/id"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  for (const std::string& program : programs) {
    if (auto why = shared_folder_detail::unreachable_by_others(program)) return why;
  }
  return std::nullopt;
}

// A wrapper (for Headless) that starts a program as the player, in the
// shared group, with a umask of 002.
inline std::vector<std::string> as_player() {
  return {"/usr/bin/setpriv",
          "--reuid=" + std::to_string(kPlayerUid),
          "--regid=" + std::to_string(kSharedGid),
          "--groups=" + std::to_string(kSharedGid),
          "/bin/sh",
          "-c",
          "umask 002 && exec \"$@\"",
          "sh"};
}

// One file operation of the other account, by path; modes are taken exactly
// (its umask is 0).
struct AccountStep {
  enum class Kind { kMakeFolder, kWriteFile, kRename, kExchange, kCopyTimes, kAwait, kLink };
  Kind kind;
  std::string path;
  // The new name, the entry exchanged with, the file whose times are
  // copied, the link's target.
  std::string other;
  std::string bytes;
  mode_t mode = 0;

  // A folder made with exactly this mode.
  static AccountStep make_folder(std::string path, mode_t mode) {
    return {Kind::kMakeFolder, std::move(path), {}, {}, mode};
  }
  // A new file (none may lie at the name) with these bytes and this mode.
  static AccountStep write_file(std::string path, std::string bytes, mode_t mode = 0644) {
    return {Kind::kWriteFile, std::move(path), {}, std::move(bytes), mode};
  }
  static AccountStep rename(std::string from, std::string to) {
    return {Kind::kRename, std::move(from), std::move(to), {}, 0};
  }
  // The two entries trade places at once (RENAME_EXCHANGE).
  static AccountStep exchange(std::string a, std::string b) {
    return {Kind::kExchange, std::move(a), std::move(b), {}, 0};
  }
  // `path` gets the access and modification times of `from`, as `touch -r`.
  static AccountStep copy_times(std::string from, std::string path) {
    return {Kind::kCopyTimes, std::move(path), std::move(from), {}, 0};
  }

  // Waits, looking again and again without a pause so that the next step
  // follows at once, until something stands at `path`; at most 120 s.
  static AccountStep await(std::string path) { return {Kind::kAwait, std::move(path), {}, {}, 0}; }

  // A link at `path` to `target`.
  static AccountStep link(std::string target, std::string path) {
    return {Kind::kLink, std::move(path), std::move(target), {}, 0};
  }

  std::string describe() const {
    static const char* const kinds[] = {"make folder", "write file", "rename", "exchange",
                                        "copy times",  "await",      "link"};
    std::string out = kinds[static_cast<int>(kind)] + std::string(" '") + path + "'";
    if (!other.empty()) out += " with '" + other + "'";
    return out;
  }

  // In the forked child: system calls only. False with errno set.
  bool run() const noexcept {
    switch (kind) {
      case Kind::kMakeFolder:
        return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
      case Kind::kWriteFile: {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return false;
        for (std::size_t done = 0; done < bytes.size();) {
          ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n <= 0) {
            ::close(fd);
            return false;
          }
          done += static_cast<std::size_t>(n);
        }
        bool moded = ::fchmod(fd, mode) == 0;
        return ::close(fd) == 0 && moded;
      }
      case Kind::kRename:
        return ::rename(path.c_str(), other.c_str()) == 0;
      case Kind::kExchange:
        return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
      case Kind::kCopyTimes: {
        struct stat st {};
        if (::lstat(other.c_str(), &st) != 0) return false;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
      }
      case Kind::kAwait: {
        struct timespec start {
        }, now{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (struct stat st{}; ::lstat(path.c_str(), &st) != 0;) {
          ::clock_gettime(CLOCK_MONOTONIC, &now);
          if (now.tv_sec - start.tv_sec > 120) {
            errno = ETIMEDOUT;
            return false;
          }
        }
        return true;
      }
      case Kind::kLink:
        return ::symlink(other.c_str(), path.c_str()) == 0;
    }
    errno = EINVAL;
    return false;
  }
};

// Runs the steps in order as the account `uid` of the shared group, in a
// child process; empty when every step was done, else what failed.
inline std::string act_as(uid_t uid, const std::vector<AccountStep>& steps) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const gid_t groups[1] = {kSharedGid};
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    // Raw system calls: the C library's own would try to change every
    // thread of a process that has only this one now.
    int failed[2] = {-1, 0};  // the step (-1: becoming the account) and its errno
    bool done = true;
    if (::syscall(SYS_setgroups, 1, groups) != 0 ||
        ::syscall(SYS_setresgid, kSharedGid, kSharedGid, kSharedGid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      done = false;
      failed[1] = errno;
    } else {
      ::umask(0);
      for (std::size_t i = 0; done && i < steps.size(); ++i) {
        if (!steps[i].run()) {
          done = false;
          failed[0] = static_cast<int>(i);
          failed[1] = errno;
        }
      }
    }
    if (!done) (void)!::write(report[1], failed, sizeof failed);
    ::_exit(done ? 0 : 1);
  }
  ::close(report[1]);
  int failed[2] = {-1, 0};
  ssize_t n;
  while ((n = ::read(report[0], failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof failed)) {
    std::string what = failed[0] < 0 ? std::string("becoming uid ") + std::to_string(uid)
                                     : steps[static_cast<std::size_t>(failed[0])].describe();
    return what + " as uid " + std::to_string(uid) + ": " + std::strerror(failed[1]);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child of uid " + std::to_string(uid) + " failed";
  return {};
}

// The test's folders, all of them below one that both accounts can reach:
// the player's home with the data folders the launcher uses and a sentinel
// file of the player's, a folder where the programs started record that they
// ran, and room for a game folder (made by make_game_folder).
class SharedFolders {
 public:
  SharedFolders() {
    shared_folder_detail::open_report_folder("ASAN_OPTIONS");
    shared_folder_detail::open_report_folder("UBSAN_OPTIONS");
    ::chmod(root_.path().c_str(), 0755);
    for (const char* folder :
         {"", "/local", "/.config", "/.local", "/.local/share", "/.cache", "/runtime", "/keys"}) {
      make_players(home() + folder, 0700);
    }
    std::filesystem::create_directories(records());
    ::chmod(records().c_str(), 01777);
    write_file(sentinel(), kSentinelBytes);
    give_to_player(sentinel(), 0600);
  }

  std::string file(const std::string& name) const { return root_.file(name); }
  std::string home() const { return root_.file("home"); }
  std::string records() const { return root_.file("records"); }
  std::string game(const std::string& relative = "") const {
    return relative.empty() ? root_.file(game_) : root_.file(game_ + "/" + relative);
  }
  // The group folder that holds the game folder, once place_game_in_group
  // made it.
  std::string game_parent() const { return root_.file("group"); }
  // For FAKE_GAME_RECORD: the genuine game's starts.
  std::string game_starts() const { return records() + "/starts.jsonl"; }

  // The game folder, the player's in the shared group, with this mode
  // (02775: setgid; 03775 with the sticky bit).
  void make_game_folder(mode_t mode) const { make_players(game(), mode); }
  // From here on the game folder lies in a group folder of the player's with
  // this mode (02775: others of the group may write to it; 03775: sticky).
  void place_game_in_group(mode_t mode) {
    make_players(game_parent(), mode);
    game_ = "group/game";
  }

  // The player's own entry in the shared group, with exactly this mode.
  static void give_to_player(const std::string& path, mode_t mode) {
    EXPECT_EQ(::lchown(path.c_str(), kPlayerUid, kSharedGid), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  static void make_players(const std::string& folder, mode_t mode) {
    std::filesystem::create_directories(folder);
    give_to_player(folder, mode);
  }

  // The environment of a launcher of the player's: its data folders in its
  // home, none of root's.
  std::vector<std::string> player_environment() const {
    return {"HOME=" + home(),
            "LOCALAPPDATA=" + home() + "/local",
            "XDG_CONFIG_HOME=" + home() + "/.config",
            "XDG_DATA_HOME=" + home() + "/.local/share",
            "XDG_CACHE_HOME=" + home() + "/.cache",
            "XDG_RUNTIME_DIR=" + home() + "/runtime",
            "PELMO_KEY_DIR=" + home() + "/keys",
            "FAKE_GAME_RECORD=" + game_starts()};
  }

  // A program of the other account's: a script that records, in the records
  // folder, that it ran, as which uid and under which name.
  std::string other_program() const {
    return "#!/bin/sh\necho \"$0\" >> '" + records() +
           "/other-program.ran-as-'\"$(/usr/bin/id -u)\"\n";
  }
  // One line per run of the other account's program: "as <uid>: <name>".
  std::vector<std::string> other_program_runs() const {
    std::vector<std::string> out;
    const std::string lead = "other-program.ran-as-";
    for (const auto& e : std::filesystem::directory_iterator(records())) {
      std::string name = e.path().filename().string();
      if (!name.starts_with(lead)) continue;
      std::string text = read_file(e.path().string());
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        out.push_back("as " + name.substr(lead.size()) + ": " + text.substr(start, end - start));
      }
    }
    return out;
  }

  // The sentinel file outside the game folder holds what it held.
  void expect_sentinel_intact() const {
    struct stat st {};
    ASSERT_EQ(::lstat(sentinel().c_str(), &st), 0) << "the player's sentinel file is gone";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kPlayerUid);
    EXPECT_EQ(read_file(sentinel()), kSentinelBytes);
  }

 private:
  static constexpr const char* kSentinelBytes =
      "the player's own notes, kept outside the game folder\n";
  std::string sentinel() const { return home() + "/notes.txt"; }

  TempDir root_;
  std::string game_ = "game";
};

}  // namespace pelmo::test
