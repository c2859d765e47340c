// The pipe stand-in: where the socket lies and which folders are refused,
// message reads at the size limit, replies to a client that has gone, and a
// process of another user kept out.
#include "platform/local_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "support/pipe_client.h"
#include "support/temp_dir.h"

namespace pelmo::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The value, or the error marked as one.
std::string text_of(const Expected<std::string, std::string>& e) {
  return e ? *e : "error: " + e.error();
}

TEST(LocalPipe, RuntimeFolderRules) {
  TempDir xdg, tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string fallback = tmp.path() + "/pelmo-ruvo-" + std::to_string(::geteuid());
  {
    ScopedEnv env("XDG_RUNTIME_DIR", xdg.path());
    EXPECT_EQ(text_of(local_pipe_path(R"(\\.\pipe\ruvo_launcher_ipc)")),
              xdg.path() + "/pelmo-ruvo/ruvo_launcher_ipc");
    struct stat st;
    ASSERT_EQ(::lstat((xdg.path() + "/pelmo-ruvo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // XDG_RUNTIME_DIR not a 0700 folder of ours, or unset: the temporary folder.
  ::chmod(xdg.path().c_str(), 0755);
  for (std::optional<std::string> value :
       {std::optional<std::string>(xdg.path()), std::optional<std::string>()}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(text_of(prepare_runtime_folder()), fallback);
  }
  // A folder that is a link, or open to the group, is refused.
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  ::rmdir(fallback.c_str());
  ASSERT_EQ(::symlink(xdg.path().c_str(), fallback.c_str()), 0);
  EXPECT_FALSE(prepare_runtime_folder());
  ::unlink(fallback.c_str());
  ASSERT_EQ(::mkdir(fallback.c_str(), 0750), 0);
  ::chmod(fallback.c_str(), 0750);
  auto refused = prepare_runtime_folder();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the runtime folder " + fallback + " is not a private folder of this user");
  EXPECT_FALSE(local_pipe_path(R"(\\.\pipe\a/b)"));
  EXPECT_FALSE(local_pipe_path("ruvo_launcher_ipc"));
}

// Runs the coroutine to its end on a context of its own.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  io.run();
  io.restart();
  return std::move(*out);
}

TEST(LocalPipe, ReadsUpToTheLimitAndWritesToAGoneClientWithoutSignal) {
  asio::io_context io;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  LocalPipeConnection connection(io.get_executor(), fds[0]);
  ASSERT_TRUE(test::pipe_send(fds[1], std::string(2048, 'a')));
  EXPECT_EQ(text_of(run(io, connection.read_message(2048, std::chrono::seconds(5)))),
            std::string(2048, 'a'));
  ASSERT_TRUE(test::pipe_send(fds[1], std::string(2049, 'a')));
  EXPECT_EQ(run(io, connection.read_message(2048, std::chrono::seconds(5))).error(),
            "Message too long (os error 90)");
  EXPECT_EQ(run(io, connection.read_message(2048, std::chrono::milliseconds(50))).error(),
            "Connection timed out (os error 110)");
  ::close(fds[1]);
  // SIGPIPE would end this test program here.
  EXPECT_EQ(run(io, connection.write_message("{}")).error(), "Broken pipe (os error 32)");
}

TEST(LocalPipe, AProcessOfAnotherUserCannotConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child under another user";
  TempDir xdg;
  ScopedEnv env("XDG_RUNTIME_DIR", xdg.path());
  asio::io_context io;
  auto listener = LocalPipeListener::create(io.get_executor(), R"(\\.\pipe\ruvo_launcher_ipc)");
  ASSERT_TRUE(listener) << listener.error();
  const std::string path = (*listener)->path();
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(test::pipe_connect(path) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process got through";
}

}  // namespace
}  // namespace pelmo::platform
