// How the page flows' runner meets a page process that dies in the middle of
// a flow: the flows' program runs its left-out sign-in flow as a child, with
// the page process killed in the first run, in every run, or not at all but
// with an assertion that fails, and its exit code and output are read.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

constexpr const char* kRunAgain = "[ RUN AGAIN ] PageFlows.DISABLED_APageProcessKilledInTheMiddleOfASignIn: "
                                  "the launcher's page process died during the flow";

TEST(PageFlowRetry, AFlowWhosePageProcessDiedRunsOnceMoreFromItsStartAndPasses) {
  const FlowRun run = run_flow({{"PELMO_FLOW_KILL_PAGE", "first"}});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(count(run.output, kRunAgain), 1u) << run.output;
  // The launcher's own line, quoted.
  EXPECT_EQ(count(run.output, "flow (its log: \"the launcher's page crashed; loading it again\")"), 1u)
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

}  // namespace
}  // namespace pelmo::test
