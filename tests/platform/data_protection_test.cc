// The data protection stand-in: a round trip, where and how the key is kept,
// and the one message every kind of failure gives.
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace pelmo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Uses lstat so that a link would report its own mode and not its target's, and keeps the setuid,
// setgid and sticky bits in the result.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  std::string key_folder() const { return root_.path() + "/config/pelmo-ruvo-keys"; }
  std::string key_file() const { return key_folder() + "/local-secret.key"; }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure is
  // recorded and an empty blob returned, so the calling test carries on.
  Bytes protect(std::string_view payload) {
    auto r = protect_local_data(bytes_of(payload));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Bytes{};
  }

  // Members are initialized in the order they are declared, so root_ must stay above key_dir_,
  // which takes its path.
  test::TempDir root_;
  test::ScopedEnv key_dir_{"PELMO_KEY_DIR", root_.path() + "/config/pelmo-ruvo-keys"};
};

TEST_F(DataProtectionTest, RoundTripsAndKeepsTheKeyPrivate) {
  // The last payload needs its explicit length: it starts with a zero byte, and without the 3 the
  // view would end there and be empty.
  for (std::string_view payload : {std::string_view(""), std::string_view("{\"password\":\"p\"}"),
                                   std::string_view("\0\xff\x01", 3)}) {
    Bytes sealed = protect(payload);
    EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("password"), std::string::npos);
    auto opened = unprotect_local_data(sealed);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, bytes_of(payload));
  }
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
  // A fresh nonce each time: equal payloads do not give equal blobs.
  EXPECT_NE(protect("same"), protect("same"));
}

TEST_F(DataProtectionTest, TheKeyFolderIsPrivateFromItsCreation) {
  // Watching the folder above: a change of mode after the folder was made
  // shows as a metadata event on it, and would mean it was once open.
  std::filesystem::create_directories(root_.path() + "/config");
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (root_.path() + "/config").c_str(), IN_CREATE | IN_ATTRIB),
            0);
  // With the mask cleared, the 0700 checked below can come only from the code that makes the
  // folder. A mask of 077 would turn a careless 0777 into 0700 and hide the mistake. The mask
  // belongs to the whole process, so it is put back right after the call.
  mode_t old_mask = ::umask(0);
  Bytes sealed = protect("{}");
  ::umask(old_mask);
  std::vector<std::string> events;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buf[4096];
  // The descriptor is non-blocking: once the queue is empty, read returns -1 and the loop ends
  // instead of waiting.
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      std::string name = e->len ? e->name : "";
      events.push_back(std::string(e->mask & IN_CREATE ? "create " : "attrib ") + name);
      // Records vary in size: a fixed header, then len bytes of name with its padding.
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  // The watch does not reach into subfolders, so the key file made inside the new folder adds no
  // event here.
  EXPECT_EQ(events, std::vector<std::string>{"create pelmo-ruvo-keys"});
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_TRUE(unprotect_local_data(sealed));
}

TEST_F(DataProtectionTest, TheDefaultKeyFolderIsInTheUsersConfiguration) {
  test::ScopedEnv no_override("PELMO_KEY_DIR", std::nullopt);
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    EXPECT_EQ(local_key_folder(), "/x/conf/pelmo-ruvo-keys");
  }
  // A relative XDG_CONFIG_HOME is ignored, and the path is built from HOME instead.
  test::ScopedEnv relative_xdg("XDG_CONFIG_HOME", "conf");
  test::ScopedEnv home("HOME", "/home/p");
  EXPECT_EQ(local_key_folder(), "/home/p/.config/pelmo-ruvo-keys");
}

TEST_F(DataProtectionTest, EveryFailureGivesTheUnlockMessage) {
  Bytes sealed = protect("{\"authToken\":\"t\"}");
  // Keeps the offsets counted back from the end, such as size - 20, from wrapping around on a
  // short blob.
  ASSERT_GT(sealed.size(), 40u);
  // Works on a copy with a single bit changed, so the sealed blob itself stays intact for the
  // checks further down.
  auto flipped = [&](std::size_t at) {
    Bytes b = sealed;
    if (at < b.size()) b[at] = static_cast<std::uint8_t>(b[at] ^ 0x01);
    return b;
  };
  const std::pair<const char*, Bytes> blobs[] = {
      {"empty", {}},
      {"foreign bytes", bytes_of("not a protected blob at all, just some text of ours")},
      {"damaged header", flipped(0)},
      {"damaged version", flipped(4)},
      {"damaged nonce", flipped(10)},
      {"damaged ciphertext", flipped(sealed.size() - 20)},
      {"damaged tag", flipped(sealed.size() - 1)},
      {"cut short", Bytes(sealed.begin(), sealed.end() - 1)},
  };
  for (const auto& [name, blob] : blobs) {
    auto r = unprotect_local_data(blob);
    ASSERT_FALSE(r) << name;
    // Compares the whole error, so a second member that carried a detail would fail as well as a
    // different message.
    EXPECT_EQ(r.error(), (AppError{"Windows could not unlock the launcher secret on this machine.",
                                   std::nullopt}))
        << name;
  }

  // Another user's key (another key folder) cannot open it.
  {
    test::ScopedEnv other("PELMO_KEY_DIR", root_.path() + "/other-user-keys");
    // Protecting something first creates a key in the other folder, so the failure below comes
    // from a different key and not from a missing one.
    protect("the other user's own secret");
    auto r = unprotect_local_data(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kUnprotectFailed);
  }

  // Without a key nothing was protected, and unprotecting makes none.
  {
    test::ScopedEnv other("PELMO_KEY_DIR", root_.path() + "/no-keys");
    auto r = unprotect_local_data(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kUnprotectFailed);
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/no-keys"));
  }
  // The overrides have ended and the first key folder is in use again; the failed attempts must
  // not have harmed its key.
  EXPECT_TRUE(unprotect_local_data(sealed));
}

TEST_F(DataProtectionTest, AKeyOthersCouldReadOrReplaceIsRefused) {
  Bytes sealed = protect("{}");
  // An ASSERT in here leaves only the lambda, so the steps after a failed call still run.
  auto refused_both_ways = [&](const char* name) {
    auto opened = unprotect_local_data(sealed);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().message, kUnprotectFailed) << name;
    auto made = protect_local_data(bytes_of("{}"));
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(
        made.error(),
        (AppError{"Windows could not protect the launcher secret on this machine.", std::nullopt}))
        << name;
  };
  // Each mode is put back before the next is tried, so a refusal has one cause at a time. The
  // unprotect after the last chmod shows that the restored modes are accepted again.
  ASSERT_EQ(::chmod(key_folder().c_str(), 0755), 0);
  refused_both_ways("folder open to others");
  ASSERT_EQ(::chmod(key_folder().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  refused_both_ways("key readable by others");
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  EXPECT_TRUE(unprotect_local_data(sealed));

  // A key file that is a link to another file is not followed.
  std::filesystem::rename(key_file(), root_.path() + "/moved.key");
  // The target is the same key with the same mode, so the link is the only reason left to refuse
  // it.
  std::filesystem::create_symlink(root_.path() + "/moved.key", key_file());
  refused_both_ways("key behind a link");
  std::filesystem::remove(key_file());
  { std::ofstream(key_file()) << "short"; }
  // The mode is made right so that only the size is wrong: 5 bytes where the key has 32.
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  refused_both_ways("key of the wrong size");

  // A key folder that is a file.
  test::ScopedEnv file_folder("PELMO_KEY_DIR", key_file());
  refused_both_ways("key folder is a file");
}

}  // namespace
}  // namespace pelmo::platform
