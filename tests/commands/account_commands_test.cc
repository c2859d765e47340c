// The account commands through the command table, against the development
// service over loopback HTTP: the checks that send nothing, the body the
// service receives, and replies passed through (a `success` false, an error
// envelope).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "dev_service.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

// Each test gets its own service, table and state. caller_ is built from table_ and *state_, so it
// is declared after both and destroyed before them.
class AccountCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the client needs the address of a started service, the state needs the
  // client, and the caller needs the state. An ASSERT that fails here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    auto c = api::build_security_api_client(service_.base_url());
    ASSERT_TRUE(c) << c.error();
    state_.emplace(make_launcher_state(*c));
    commands::register_account_commands(table_);
    caller_.emplace(table_, *state_);
  }

  // The command's answer to this payload, through the command table.
  CommandAnswer call(const std::string& command, std::string_view payload) {
    // The payload is pasted in as raw JSON text, so it must be valid JSON by itself: {"email":"x"}
    // becomes {"payload":{"email":"x"}}.
    return caller_->call(command, "{\"payload\":" + std::string(payload) + "}");
  }

  // Signs the demo account in; its token.
  std::string demo_token() {
    CommandAnswer a =
        call("remote_auth_login", R"({"username":"demo","password":"demo-password"})");
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json).at("authToken").get<std::string>();
  }

  test::TempDir data_;
  // Its initializer reads data_.path(), so data_ must be declared first.
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  dev::DevSecurityService service_;
  // Optional because the state can only be made once SetUp has a client.
  std::optional<LauncherState> state_;
  commands::CommandTable table_;
  std::optional<test::CommandCaller> caller_;
};

// Signs in first because the later rows carry the token from that reply. Each row then checks the
// keys of the answer and the exact request that reached the service.
TEST_F(AccountCommandsTest, MainPathsPostThePayloadAsGivenAndPassTheReplyOn) {
  CommandAnswer login_answer =
      call("remote_auth_login", R"({"username":"demo","password":"demo-password"})");
  ASSERT_TRUE(login_answer.ok) << login_answer.json;
  auto login_reply = nlohmann::json::parse(login_answer.json);
  EXPECT_EQ(login_reply.at("success"), true);
  EXPECT_EQ(login_reply.at("account").at("username"), "demo");
  std::string token = login_reply.at("authToken");

  struct Row {
    const char* command;
    std::string path;
    std::string payload;
    std::string sent;  // the body the service must receive
    std::string reply_keys;
  };
  // The body is written anew from the decoded payload, not copied: the last row gives
  // accountUsername first and no forceRefresh, yet the service receives authToken first and
  // forceRefresh false. Values keep their spaces, as the email row shows. The flag row sets
  // blocked to true, which the check after the loop depends on.
  const Row rows[] = {
      {"remote_auth_register", "/auth/register",
       R"({"username":"newbie","email":"n@example.org","password":"secret1","passwordConfirm":"secret1"})",
       R"({"username":"newbie","email":"n@example.org","password":"secret1","passwordConfirm":"secret1"})",
       "success,message,accountId"},
      {"remote_auth_forgot_password", "/auth/forgot-password",
       R"({"email":" demo@pelmo-ruvo.invalid "})", R"({"email":" demo@pelmo-ruvo.invalid "})",
       "success,message"},
      {"set_remote_auth_account_activation_flag", "/auth/account-activation-flag",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","blocked":true})",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","blocked":true})",
       "success,blocked,message"},
      {"verify_remote_auth_token", "/auth/verify-token",
       R"({"accountUsername":"demo","authToken":")" + token + R"("})",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","forceRefresh":false})",
       "success,message,accountUsername,blocked"},
  };
  for (const Row& row : rows) {
    // Drops the requests of the sign-in and of earlier rows, so the counts below are for this call
    // alone.
    service_.clear_requests();
    CommandAnswer a = call(row.command, row.payload);
    ASSERT_TRUE(a.ok) << row.command << ": " << a.json;
    std::string keys;
    // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them,
    // and reply_keys also checks their order.
    auto reply = nlohmann::ordered_json::parse(a.json);
    for (auto it = reply.begin(); it != reply.end(); ++it)
      keys += (keys.empty() ? "" : ",") + it.key();
    EXPECT_EQ(keys, row.reply_keys) << row.command;
    auto sent = service_.requests_to("POST", row.path);
    ASSERT_EQ(sent.size(), 1u) << row.command;
    EXPECT_EQ(sent[0].body, row.sent) << row.command;
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json") << row.command;
    // The token travels in the body alone, not in a header.
    EXPECT_EQ(sent[0].header("Authorization"), "") << row.command;
    // Counts requests to all paths, so a second call to some other endpoint would fail here too.
    EXPECT_EQ(service_.requests().size(), 1u) << row.command;
  }
  // The flag the service now holds is the one the flag call set.
  CommandAnswer verified = call("verify_remote_auth_token",
                                R"({"authToken":")" + token + R"(","accountUsername":"demo"})");
  EXPECT_EQ(nlohmann::json::parse(verified.json).at("blocked"), true);
}

// Only the request is checked, not whether the sign-in succeeds; the answer is shown just to
// explain a missing request.
TEST_F(AccountCommandsTest, SpacesAroundTheNameAreSentAsTheyStand) {
  CommandAnswer a =
      call("remote_auth_login", R"({"username":"  demo  ","password":" demo-password "})");
  auto sent = service_.requests_to("POST", "/auth/login");
  ASSERT_EQ(sent.size(), 1u) << a.json;
  EXPECT_EQ(sent[0].body, R"({"username":"  demo  ","password":" demo-password "})");
}

// Rows with several faults pin the order of the checks, since only the first fault is reported. "a
// b" with password "123" gives the username error; "bad@" with a short, mismatched password gives
// the email error; a form left wholly empty gives the username error.
TEST_F(AccountCommandsTest, AFailedCheckSendsNothing) {
  struct Row {
    const char* command;
    std::string payload;
    std::string error;
  };
  // Some values sit right at a limit: "12345" is one character short of six, while "secret" has
  // exactly six, so that row gets past the length check and fails on the capital S of its
  // confirmation. Blank text counts as empty for the email and the token. The token error has no
  // code, and its JSON then leaves the key out instead of writing null.
  const Row rows[] = {
      {"remote_auth_login", R"({"username":"a b","password":"123"})",
       R"({"message":"Your username may only contain letters, numbers, and underscores.","code":"AUTH_USERNAME_INVALID_FORMAT"})"},
      {"remote_auth_login", R"({"username":"demo","password":"12345"})",
       R"({"message":"Your password must contain at least 6 characters.","code":"AUTH_PASSWORD_TOO_SHORT"})"},
      {"remote_auth_register",
       R"({"username":"newbie","email":"bad@","password":"123","passwordConfirm":"1"})",
       R"({"message":"Please enter a valid email address.","code":"AUTH_EMAIL_INVALID"})"},
      {"remote_auth_register",
       R"({"username":"newbie","email":"n@x.org","password":"12345","passwordConfirm":"12345"})",
       R"({"message":"Your password must contain at least 6 characters.","code":"AUTH_PASSWORD_TOO_SHORT"})"},
      {"remote_auth_register",
       R"({"username":"newbie","email":"n@x.org","password":"secret","passwordConfirm":"Secret"})",
       R"({"message":"Password confirmation does not match.","code":"AUTH_PASSWORD_CONFIRM_MISMATCH"})"},
      {"remote_auth_register", R"({"username":"","email":"","password":"","passwordConfirm":""})",
       R"({"message":"Please enter your username.","code":"AUTH_USERNAME_REQUIRED"})"},
      {"remote_auth_forgot_password", R"({"email":"   "})",
       R"({"message":"Please enter your email address.","code":"AUTH_EMAIL_REQUIRED"})"},
      {"verify_remote_auth_token", R"({"authToken":" \t ","accountUsername":"x"})",
       R"({"message":"Auth token must not be empty."})"},
      {"set_remote_auth_account_activation_flag",
       R"({"authToken":"t","accountUsername":"ab","blocked":false})",
       R"({"message":"Your username must contain between 3 and 16 characters.","code":"AUTH_USERNAME_INVALID_LENGTH"})"},
  };
  for (const Row& row : rows) {
    CommandAnswer a = call(row.command, row.payload);
    EXPECT_FALSE(a.ok) << row.payload;
    EXPECT_EQ(a.json, row.error) << row.payload;
  }
  // Checked once after the loop, so a request sent by any row would show up here.
  EXPECT_TRUE(service_.requests().empty());
}

// These errors arise while the arguments are decoded, before the command's own checks. The answer
// is then a plain JSON string, quotes included, and not an object with message and code.
TEST_F(AccountCommandsTest, APayloadThatCannotBeReadSendsNothing) {
  CommandAnswer no_password = call("remote_auth_login", R"({"username":"demo"})");
  EXPECT_FALSE(no_password.ok);
  EXPECT_EQ(
      no_password.json,
      R"("invalid args `payload` for command `remote_auth_login`: missing field `password`")");
  CommandAnswer no_blocked = call("set_remote_auth_account_activation_flag",
                                  R"({"authToken":"t","accountUsername":"demo"})");
  EXPECT_EQ(
      no_blocked.json,
      R"("invalid args `payload` for command `set_remote_auth_account_activation_flag`: missing field `blocked`")");
  // Goes to caller_ directly, because the fixture's call() adds a payload key to whatever it is
  // given.
  CommandAnswer no_payload = caller_->call("verify_remote_auth_token", "{}");
  EXPECT_EQ(
      no_payload.json,
      R"("invalid args `payload` for command `verify_remote_auth_token`: command verify_remote_auth_token missing required key payload")");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AccountCommandsTest, RepliesOfTheServiceArePassedOn) {
  // A success false reaches the caller as a result.
  CommandAnswer taken = call(
      "remote_auth_register",
      R"({"username":"demo","email":"d@x.org","password":"secret1","passwordConfirm":"secret1"})");
  ASSERT_TRUE(taken.ok) << taken.json;
  // The null accountId stays in the answer as a key; it is not dropped.
  EXPECT_EQ(taken.json,
            R"({"success":false,"message":"This user name is already taken.","accountId":null})");

  // The service's error envelope arrives as its code and message.
  CommandAnswer denied =
      call("remote_auth_login", R"({"username":"demo","password":"wrong-password"})");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(
      denied.json,
      R"({"message":"The user name or password is not correct.","code":"AUTH_INVALID_CREDENTIALS"})");

  // A sign-in reply with success false still needs its token and account.
  service_.script("POST", "/auth/login",
                  {dev::reply(200, R"({"success":false,"message":"Locked."})")});
  CommandAnswer incomplete =
      call("remote_auth_login", R"({"username":"demo","password":"demo-password"})");
  // The scripted reply has status 200 but no authToken or account, so it cannot be decoded as a
  // sign-in result, and the command fails instead of passing on "Locked."
  EXPECT_FALSE(incomplete.ok);
  EXPECT_EQ(nlohmann::json::parse(incomplete.json).at("code"),
            "SECURITY_API_RESPONSE_DECODE_FAILED");

  // This scripted reply stands in for the service's own answer, so the token "t" in the call below
  // need not be one it issued.
  service_.script(
      "POST", "/auth/verify-token",
      {dev::reply(
          200,
          R"({"success":false,"message":"Expired.","accountUsername":"demo","blocked":null})")});
  CommandAnswer expired = call("verify_remote_auth_token",
                               R"({"authToken":"t","accountUsername":"demo","forceRefresh":true})");
  ASSERT_TRUE(expired.ok) << expired.json;
  EXPECT_EQ(expired.json,
            R"({"success":false,"message":"Expired.","accountUsername":"demo","blocked":null})");
  // back() is the latest request, the one just made. A forceRefresh given as true is sent as true;
  // left out, it is sent as false.
  EXPECT_EQ(service_.requests_to("POST", "/auth/verify-token").back().body,
            R"({"authToken":"t","accountUsername":"demo","forceRefresh":true})");

  // A token the service does not know.
  CommandAnswer unknown = call("set_remote_auth_account_activation_flag",
                               R"({"authToken":"nope","accountUsername":"demo","blocked":false})");
  EXPECT_EQ(unknown.json,
            R"({"message":"The sign-in is no longer valid.","code":"AUTH_SESSION_INVALID"})");
}

}  // namespace
}  // namespace pelmo
