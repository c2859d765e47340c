// A fixture for the published content commands: the account and content
// commands in one command table over the development service on loopback,
// with a caller that waits for each answer.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "commands/content.h"
#include "dev_service.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"

namespace pelmo::test {

class ContentCommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    base_ = service_.base_url();
    auto c = api::build_security_api_client(base_);
    ASSERT_TRUE(c) << c.error();
    state_.emplace(make_launcher_state(*c));
    commands::register_account_commands(table_);
    commands::register_content_commands(table_);
    caller_.emplace(table_, *state_);
  }

  // {"payload": payload}
  CommandAnswer call(const std::string& command, const nlohmann::json& payload) {
    return caller_->call(command, nlohmann::json{{"payload", payload}}.dump());
  }

  // The token of a signed-in account.
  std::string sign_in(const std::string& user, const std::string& password) {
    CommandAnswer a = call("remote_auth_login", {{"username", user}, {"password", password}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? nlohmann::json::parse(a.json).at("authToken").get<std::string>() : std::string();
  }

  TempDir data_;
  ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  dev::DevSecurityService service_;
  std::string base_;
  std::optional<LauncherState> state_;
  commands::CommandTable table_;
  std::optional<CommandCaller> caller_;
};

}  // namespace pelmo::test
