// How the page flows' runner meets a page process that dies in the middle of
// a flow: the flows' program runs its left-out sign-in flow as a child, with
// the page process killed in the first run, in every run, or not at all but
// with an assertion that fails, and its exit code and output are read. And
// that nothing the flows start outlives their program, however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/children.h"
#include "support/temp_dir.h"

namespace pelmo::test {
namespace {

constexpr const char* kFlow = "PageFlows.DISABLED_APageProcessKilledInTheMiddleOfASignIn";

struct FlowRun {
  int code = -1;
  std::string output;
};

FlowRun run_flow(const std::map<std::string, std::string>& env) {
  TempDir tmp;
  const std::string log = tmp.file("output");
  ChildProcess flows;
  std::string error;
  FlowRun run;
  if (!flows.start({PELMO_PAGE_FLOWS_PATH, "--gtest_brief=1", "--gtest_also_run_disabled_tests",
                    std::string("--gtest_filter=") + kFlow},
                   env, log, &error)) {
    run.output = error;
    return run;
  }
  run.code = flows.wait(std::chrono::minutes(8)).value_or(-1);
  run.output = read_file(log);
  return run;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

constexpr const char* kRunAgain =
    "[ RUN AGAIN ] PageFlows.DISABLED_APageProcessKilledInTheMiddleOfASignIn: "
    "the launcher's page process died during the flow";

TEST(PageFlowRetry, AFlowWhosePageProcessDiedRunsOnceMoreFromItsStartAndPasses) {
  const FlowRun run = run_flow({{"PELMO_FLOW_KILL_PAGE", "first"}});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(count(run.output, kRunAgain), 1u) << run.output;
  // The launcher's own line, quoted.
  EXPECT_EQ(count(run.output, "flow (its log: \"the launcher's page crashed; loading it again\")"),
            1u)
      << run.output;
  EXPECT_EQ(count(run.output, "[ RUN AGAIN ] passed the second time"), 1u) << run.output;
}

TEST(PageFlowRetry, APageProcessThatDiesInTheSecondRunToo) {
  const FlowRun run = run_flow({{"PELMO_FLOW_KILL_PAGE", "every"}});
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_EQ(count(run.output, kRunAgain), 1u) << run.output;
  EXPECT_EQ(count(run.output, "[ RUN AGAIN ] failed the second time"), 1u) << run.output;
}

TEST(PageFlowRetry, AnAssertionThatFailsIsReportedOnceAndFailsWithoutASecondRun) {
  const FlowRun run = run_flow({{"PELMO_FLOW_FAIL_AT_END", "1"}});
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_EQ(count(run.output, "the planted failure"), 1u) << run.output;
  EXPECT_EQ(count(run.output, "[ RUN AGAIN ]"), 0u) << run.output;
}

extern "C" char** environ;

struct Ending {
  int status = -1;
  std::string output;
  // The names of the processes that the flows' program started and that
  // were still alive well after it ended.
  std::vector<std::string> left_behind;
};

// Runs the left-out flow as ctest runs a flow, with nothing of the tests'
// own between this program and the flows' program, ended by `how` with the
// window open. This program is made the subreaper of what lies below it, so
// a process that the flows' program leaves behind is adopted here instead of
// by init: whatever is still a child here after a while is left behind (and
// then killed, so that the next case starts clean).
Ending end_flow_with_window_open(const std::string& how) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TempDir tmp;
  const std::string log = tmp.file("output");
  std::vector<std::string> env{"PELMO_FLOW_END=" + how};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<std::string> args{PELMO_PAGE_FLOWS_PATH, "--gtest_brief=1",
                                "--gtest_also_run_disabled_tests",
                                std::string("--gtest_filter=") + kFlow};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Ending ending;
  pid_t flows = -1;
  const int rc = posix_spawn(&flows, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ending.output = "cannot start the flows";
    return ending;
  }
  if (!eventually([&] { return waitpid(flows, &ending.status, WNOHANG) == flows; },
                  std::chrono::minutes(5), std::chrono::milliseconds(100))) {
    kill(flows, SIGKILL);
    waitpid(flows, &ending.status, 0);
  }
  ending.output = read_file(log);
  // Those that end on their own are reaped as they go.
  const bool clean = eventually(
      [] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return own_children().empty();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  if (!clean) {
    for (pid_t pid : own_children()) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      ending.left_behind.push_back(name);
      kill(pid, SIGKILL);
    }
    eventually([] {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return own_children().empty();
    });
  }
  return ending;
}

TEST(PageFlowRetry, NothingTheFlowsStartedOutlivesTheirProgramWhicheverWayItEnds) {
  struct Case {
    const char* how;
    int signal;  // 0: the program exits
    int code;    // its exit code then
  };
  for (const Case& c : {Case{"kill", SIGKILL, 0}, Case{"abort", SIGABRT, 0}, Case{"assert", 0, 1},
                        Case{"restart", 0, 0}}) {
    const Ending e = end_flow_with_window_open(c.how);
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == c.signal)
          << c.how << ": " << e.status << "\n"
          << e.output;
    } else {
      EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == c.code)
          << c.how << ": " << e.output;
    }
    EXPECT_EQ(count(e.output, "the planted early end"), std::string(c.how) == "assert" ? 1u : 0u)
        << e.output;
    // Neither driver, nor window, nor display, nor keeper.
    EXPECT_EQ(e.left_behind, std::vector<std::string>{}) << c.how;
  }
}

}  // namespace
}  // namespace pelmo::test
