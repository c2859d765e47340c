// Child processes through pidfds: start, streams, exit status, termination,
// and that nothing is signalled once it is reaped or was never ours.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "support/children.h"
#include "support/temp_dir.h"

namespace pelmo::platform {
namespace {

using test::eventually;

// The helper program these tests run as the child. A macro set by the build gives its path, and
// the first argument picks what it does, such as print, pwd, env, exit or sleep.
const std::string kFakeGame = PELMO_FAKE_GAME_PATH;

// Collects output until read returns 0, which happens once every write end of the pipe is closed,
// or until it fails. It therefore blocks while the child still holds its output open. An error
// ends the loop like the end of the stream, and the descriptor stays open for its owner.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The program path goes in as argv[0] and the arguments follow it, so fake({"exit", "7"}) starts
// kFakeGame with "exit" and "7".
SpawnOptions fake(std::vector<std::string> args) {
  SpawnOptions o;
  o.argv = {kFakeGame};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. A failed start is thus recorded here and an empty ChildProcess comes
// back, so callers must check what they need before they go on.
ChildProcess start(SpawnOptions options) {
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(child).value() : ChildProcess();
}

TEST(Process, PipedOutputWorkingFolderAndEnvironment) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> environment;
    std::optional<std::string> working_directory;
    std::string expected;
  };
  // The "a b;c" row shows that a value arrives whole, with its blank and semicolon. In the last
  // row only FAKE_VALUE is handed over and HOME reads as unset: a given environment replaces the
  // inherited one instead of adding to it.
  const std::vector<Case> cases = {
      {{"print", "hello world"}, std::nullopt, std::nullopt, "hello world"},
      {{"pwd"}, std::nullopt, dir.path(), dir.path()},
      {{"env", "FAKE_VALUE"}, std::vector<std::string>{"FAKE_VALUE=a b;c"}, std::nullopt, "a b;c"},
      {{"env", "HOME"}, std::vector<std::string>{"FAKE_VALUE=1"}, std::nullopt, "<unset>"},
  };
  for (const Case& c : cases) {
    SpawnOptions o = fake(c.args);
    o.environment = c.environment;
    o.working_directory = c.working_directory;
    o.stdout_spec = StdioSpec::pipe();
    ChildProcess child = start(o);
    ASSERT_GE(child.stdout_fd(), 0);
    // The pipe is drained before the wait. A child that fills its pipe blocks in write, so waiting
    // first could leave both sides stuck.
    EXPECT_EQ(read_all(child.stdout_fd()), c.expected) << c.args[0];
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

// A variable set for the web view's processes reaches them through the
// launcher's environment, never the launcher's own children: they see the
// value it was started with, or none.
TEST(Process, ChildrenKeepTheValuesSetForTheWebViewOnly) {
  ::setenv("PELMO_TEST_WEB_VIEW_SET", "before", 1);
  ::unsetenv("PELMO_TEST_WEB_VIEW_UNSET");
  set_for_web_view_processes("PELMO_TEST_WEB_VIEW_SET", "web view");
  set_for_web_view_processes("PELMO_TEST_WEB_VIEW_UNSET", "web view");
  // A second change keeps the first value as the children's.
  set_for_web_view_processes("PELMO_TEST_WEB_VIEW_SET", "web view again");
  // The test's own process, standing for the launcher, does see the web view's values. Only the
  // list handed to children differs.
  EXPECT_STREQ(std::getenv("PELMO_TEST_WEB_VIEW_SET"), "web view again");
  EXPECT_STREQ(std::getenv("PELMO_TEST_WEB_VIEW_UNSET"), "web view");

  const std::vector<std::string> entries = environment_entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "PELMO_TEST_WEB_VIEW_SET=before"),
            entries.end());
  // A count of 1 means that the variable which was unset at the start is left out altogether, not
  // passed on as an empty value, and that the other one is not listed twice.
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.end(),
                    [](const std::string& e) { return e.starts_with("PELMO_TEST_WEB_VIEW_"); }),
      1);
  const std::pair<std::string, std::string> cases[] = {{"PELMO_TEST_WEB_VIEW_SET", "before"},
                                                       {"PELMO_TEST_WEB_VIEW_UNSET", "<unset>"}};
  for (const auto& [name, expected] : cases) {
    // No environment is given in the options, so this checks what a child gets by default, end to
    // end through a real process.
    SpawnOptions o = fake({"env", name});
    o.stdout_spec = StdioSpec::pipe();
    ChildProcess child = start(o);
    ASSERT_GE(child.stdout_fd(), 0);
    EXPECT_EQ(read_all(child.stdout_fd()), expected) << name;
    ASSERT_TRUE(child.wait());
  }
}

// Mesa's own reading: only a value that says yes asks for its software
// driver.
TEST(GraphicsFlag, OnlyAYesTurnsItOn) {
  // Letter case is ignored, but the text is otherwise taken literally: " 1" with its blank is not
  // a yes, and neither is "2", although it is a nonzero number.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false},   {"0", false},  {"false", false},
      {"FALSE", false}, {"no", false}, {"n", false},  {"off", false},
      {"2", false},     {" 1", false}, {"1", true},   {"true", true},
      {"True", true},   {"yes", true}, {"YES", true}, {"y", true},
  };
  for (const auto& [value, on] : cases)
    EXPECT_EQ(graphics_flag_on(value), on) << (value ? value : "(unset)");
}

TEST(Process, ExitCodeAndTermination) {
  ChildProcess exits = start(fake({"exit", "7"}));
  auto status = exits.wait();
  ASSERT_TRUE(status);
  // The second field is the signal that ended the child. It is empty here because the child left
  // by itself with code 7.
  EXPECT_EQ(*status, (ExitStatus{7, std::nullopt}));

  ChildProcess sleeper = start(fake({"sleep", "30"}));
  // Two layers come back: the outer one says whether the query worked, the inner optional stays
  // empty while the child runs. The 30 second sleep keeps the child alive well past this point.
  auto running = sleeper.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(sleeper.terminate());
  status = sleeper.wait();
  ASSERT_TRUE(status);
  // Terminating stands for ending the process with exit code 1.
  EXPECT_EQ(*status, (ExitStatus{1, SIGKILL}));
  // The exit status stays known after the reap.
  EXPECT_EQ(*sleeper.try_wait().value(), (ExitStatus{1, SIGKILL}));
}

TEST(Process, ProgramThatCannotStart) {
  SpawnOptions o;
  o.argv = {"/nonexistent/program"};
  // A program that cannot be executed is reported by the spawn itself, not as a child that starts
  // and then exits with an error code. Error 2 is ENOENT.
  auto failed = spawn_process(o);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();

  // A name without a slash is searched for along PATH. Finding it nowhere must give the same error
  // as a missing absolute path.
  o.argv = {"pelmo-no-such-program-on-path"};
  failed = spawn_process(o);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();

  // The program itself exists here, so only the missing working folder can make the start fail.
  o.argv = {kFakeGame, "pwd"};
  o.working_directory = "/nonexistent/folder";
  EXPECT_FALSE(spawn_process(o));
}

TEST(Process, ProgramFoundThroughPath) {
  test::TempDir dir;
  // The link gives the fake game the name xdg-open. Run under that name, it writes its argument to
  // the file named by FAKE_XDG_OPEN_RECORD.
  ASSERT_EQ(symlink(kFakeGame.c_str(), dir.file("xdg-open").c_str()), 0);
  // The temporary folder comes first in PATH, so the link is found ahead of an installed xdg-open.
  // Both variables must be set before the start, since the child inherits them.
  test::ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  test::ScopedEnv record("FAKE_XDG_OPEN_RECORD", dir.file("record"));
  SpawnOptions o;
  o.argv = {"xdg-open", "https://example.org/a b"};
  ChildProcess child = start(o);
  EXPECT_EQ(child.wait()->code, 0);
  EXPECT_EQ(test::read_file(dir.file("record")), "https://example.org/a b\n");
}

TEST(Process, NothingIsSignalledOnceReaped) {
  ChildProcess child = start(fake({"exit", "0"}));
  // The number is noted while the child is still unreaped, so that the calls below can be made
  // with a number that has gone stale.
  const std::uint32_t pid = child.pid();
  ASSERT_TRUE(child.wait());
  EXPECT_FALSE(is_own_unreaped_child(pid));
  EXPECT_FALSE(child.terminate());
  EXPECT_FALSE(terminate_own_child(pid));
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
  // answer, so -1 shows that it was reaped.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
}

TEST(Process, NumbersThatAreNotOurChildrenAreLeftAlone) {
  // A process that this layer did not start, standing for a recycled number:
  // it must survive.
  pid_t stranger = fork();
  ASSERT_GE(stranger, 0);
  // The forked copy must never return into gtest, or the remaining tests would run twice. _exit
  // also skips the exit handlers and stream buffers copied from the parent.
  if (stranger == 0) {
    pause();
    _exit(0);
  }
  // Being a child in the kernel's sense is not enough: the stranger was made by fork and not by
  // spawn_process. The test's own number and process 1 must be refused as well.
  EXPECT_FALSE(terminate_own_child(static_cast<std::uint32_t>(stranger)));
  EXPECT_FALSE(terminate_own_child(static_cast<std::uint32_t>(getpid())));
  EXPECT_FALSE(terminate_own_child(1));
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child exists and has not ended. Had it been killed,
  // its number would come back instead.
  EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0) << "the stranger was signalled";
  kill(stranger, SIGKILL);
  waitpid(stranger, &status, 0);
}

TEST(Process, OwnRunningChildIsTerminatedByNumber) {
  ChildProcess child = start(fake({"sleep", "30"}));
  EXPECT_TRUE(is_own_unreaped_child(child.pid()));
  EXPECT_TRUE(terminate_own_child(child.pid()));
  // This wait reaps the child, and that is what makes the second terminate by number below return
  // false.
  EXPECT_EQ(child.wait()->code, 1);
  EXPECT_FALSE(terminate_own_child(child.pid()));
}

TEST(Process, ReleasedChildrenAreReapedInTheBackground) {
  pid_t pid;
  {
    // The sleep is short but not zero, so the child is normally still running when it is released
    // and has to be reaped later, with no handle left.
    ChildProcess child = start(fake({"sleep", "0.05"}));
    pid = static_cast<pid_t>(child.pid());
    child.release();
    EXPECT_FALSE(child);
  }
  EXPECT_TRUE(eventually([&] {
    auto children = test::own_children();
    return std::find(children.begin(), children.end(), pid) == children.end();
  })) << "the released child was not reaped";
}

TEST(Process, StartStopCyclesLeaveNoZombies) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 50; ++i) {
    // In odd rounds no call follows terminate. The handle just goes out of scope at the end of the
    // loop body, and that path must leave nothing behind either.
    ChildProcess child = start(fake({"sleep", "30"}));
    pids.push_back(static_cast<pid_t>(child.pid()));
    ASSERT_TRUE(child.terminate());
    // Half are let go of at once, half waited for.
    if (i % 2 == 0) child.release();
  }
  EXPECT_TRUE(eventually([&] {
    // Only numbers started by this test count, since the test process may have other children.
    for (pid_t z : test::own_zombies()) {
      if (std::find(pids.begin(), pids.end(), z) != pids.end()) return false;
    }
    auto children = test::own_children();
    for (pid_t p : pids) {
      if (std::find(children.begin(), children.end(), p) != children.end()) return false;
    }
    return true;
  })) << "zombies left behind";
}

}  // namespace
}  // namespace pelmo::platform
