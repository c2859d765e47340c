// An ordinary desktop account, made in the machine's account database for
// the scope and removed at its end: a group of its own (named like it, and
// holding nobody else), and the login umask of 002 in the programs started
// as it, so its files are 0664 and its folders and programs 0775.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmo::test {

class DesktopAccount {
 public:
  // Why no account can be made here; none when one can.
  static std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "making an account needs root";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"}) {
      if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
    }
    return std::nullopt;
  }

  // `home`: the account's home folder, which is not made here. The name
  // holds this process's id, so tests running side by side never meet.
  explicit DesktopAccount(const std::string& home)
      : name_("pelmo-desk-" + std::to_string(::getpid()) + "-" + std::to_string(next_number())) {
    // Another test may hold the account database's lock for a moment.
    for (int attempt = 0; attempt < 50 && !made_; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      made_ = run("/usr/sbin/useradd -M -U -s /bin/sh -d '" + home + "' " + name_);
    }
    if (!made_) return;
    std::vector<char> buffer(16384);
    struct passwd account {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name_.c_str(), &account, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      return;
    }
    uid_ = account.pw_uid;
    gid_ = account.pw_gid;
  }
  ~DesktopAccount() {
    if (!made_) return;
    bool removed = false;
    for (int attempt = 0; attempt < 50 && !removed; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      removed = run("/usr/sbin/userdel " + name_);
    }
    // userdel leaves the group where the system keeps no user groups.
    if (::getgrnam(name_.c_str()) != nullptr) (void)run("/usr/sbin/groupdel " + name_);
  }
  DesktopAccount(const DesktopAccount&) = delete;
  DesktopAccount& operator=(const DesktopAccount&) = delete;

  // Whether the account exists, with its ids known.
  bool made() const { return made_ && uid_ != 0; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // A wrapper (for Headless) that starts a program as the account, with its
  // own groups and the umask of 002.
  std::vector<std::string> wrapper() const {
    return {"/usr/bin/setpriv",
            "--reuid=" + name_,
            "--regid=" + name_,
            "--init-groups",
            "/bin/sh",
            "-c",
            "umask 002 && exec \"$@\"",
            "sh"};
  }

 private:
  static int next_number() {
    static int number = 0;
    return ++number;
  }
  static bool run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
  }

  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace pelmo::test
