// Calls native commands through a command table the way the shell does, and
// waits for the one answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/command_table.h"
#include "support/answers.h"
#include "support/fake_shell.h"

namespace pelmo::test {

class CommandCaller {
 public:
  CommandCaller(const commands::CommandTable& table, const LauncherState& state)
      : table_(table), state_(state) {}

  // The answer to one call with this argument object.
  CommandAnswer call(const std::string& name, const std::string& args_json = "{}") {
    AnswerSink sink;
    NativeCall c{name, args_json, false, sink.answer_for(0)};
    EXPECT_TRUE(table_.invoke(app_, state_, c)) << name;
    EXPECT_TRUE(sink.wait_for(1, std::chrono::seconds(20))) << name;
    auto answers = sink.of(0);
    if (answers.size() != 1) {
      ADD_FAILURE() << name << " answered " << answers.size() << " times";
      return {false, ""};
    }
    return answers[0];
  }

 private:
  const commands::CommandTable& table_;
  const LauncherState& state_;
  FakeApp app_;
};

}  // namespace pelmo::test
