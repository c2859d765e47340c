// The account calls against the development service over loopback HTTP: the
// checks that send nothing, the body the service receives, and replies
// passed through (a `success` false, an error envelope).
#include "services/auth_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace pelmo::services {
namespace {

using test::run_coroutine;

// What a call gave, as text, so that results of different types and errors can be compared in the
// same way; ok tells which of the two the text is.
struct Answer {
  bool ok;
  std::string json;  // the record, or the error object
};

// Input and Output are deduced from the function passed in, so one helper serves calls with
// different records. The payload is parsed into the input record, the coroutine is run to its end,
// and the result or the error is written back as JSON.
template <class Input, class Output>
Answer run(asio::awaitable<Result<Output>> (*call)(api::SecurityApiClient, Input),
           const api::SecurityApiClient& client, std::string_view payload) {
  auto input = json::from_text<Input>(payload);
  EXPECT_TRUE(input) << input.error();
  Result<Output> r = run_coroutine(call(client, std::move(*input)));
  if (!r) return {false, serialize_app_error(r.error())};
  return {true, json::to_json(*r)};
}

// Each test gets its own service and client, so requests and scripted replies do not carry over
// from one test to the next.
class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    auto c = api::build_security_api_client(service_.base_url());
    ASSERT_TRUE(c) << c.error();
    client_.emplace(*c);
  }

  // Maps a short name to the service function, which lets the tests keep their calls in tables. An
  // unknown name fails the test and gives an empty answer that is not ok.
  Answer call(std::string_view command, std::string_view payload) {
    if (command == "login") return run(&login, *client_, payload);
    if (command == "register") return run(&register_account, *client_, payload);
    if (command == "forgot") return run(&request_password_reset, *client_, payload);
    if (command == "flag") return run(&set_account_activation_flag, *client_, payload);
    if (command == "verify") return run(&verify_token, *client_, payload);
    ADD_FAILURE() << "no such call " << command;
    return {};
  }

  // Signs the demo account in; its token.
  std::string demo_token() {
    Answer a = call("login", R"({"username":"demo","password":"demo-password"})");
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json).at("authToken").get<std::string>();
  }

  // The order of these members matters: the folder exists before its path is handed to the
  // variable, and the variable comes before the service is built. They are destroyed in reverse,
  // the folder last.
  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  dev::DevSecurityService service_;
  std::optional<api::SecurityApiClient> client_;
};

TEST_F(AuthServiceTest, MainPathsPostThePayloadAsGivenAndPassTheReplyOn) {
  Answer login_answer = call("login", R"({"username":"demo","password":"demo-password"})");
  ASSERT_TRUE(login_answer.ok) << login_answer.json;
  auto login_reply = nlohmann::json::parse(login_answer.json);
  EXPECT_EQ(login_reply.at("success"), true);
  EXPECT_EQ(login_reply.at("account").at("username"), "demo");
  // A token issued by this run of the service; the flag and verify rows below put it in their
  // payloads.
  std::string token = login_reply.at("authToken");

  struct Row {
    const char* command;
    std::string path;
    std::string payload;
    // Compared as exact text. In the verify row it differs from the payload: the input is parsed
    // and written again, so authToken comes first and the absent forceRefresh appears as false. In
    // the forgot row the blanks around the address stay, though the check looks at the trimmed
    // form.
    std::string sent;  // the body the service must receive
    std::string reply_keys;
  };
  const Row rows[] = {
      {"register", "/auth/register",
       R"({"username":"newbie","email":"n@example.org","password":"secret1","passwordConfirm":"secret1"})",
       R"({"username":"newbie","email":"n@example.org","password":"secret1","passwordConfirm":"secret1"})",
       "success,message,accountId"},
      {"forgot", "/auth/forgot-password", R"({"email":" demo@pelmo-ruvo.invalid "})",
       R"({"email":" demo@pelmo-ruvo.invalid "})", "success,message"},
      {"flag", "/auth/account-activation-flag",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","blocked":true})",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","blocked":true})",
       "success,blocked,message"},
      {"verify", "/auth/verify-token",
       R"({"accountUsername":"demo","authToken":")" + token + R"("})",
       R"({"authToken":")" + token + R"(","accountUsername":"demo","forceRefresh":false})",
       "success,message,accountUsername,blocked"},
  };
  for (const Row& row : rows) {
    // Drops the requests of the sign-in and of earlier rows, so that the counts below are of this
    // call alone.
    service_.clear_requests();
    Answer a = call(row.command, row.payload);
    ASSERT_TRUE(a.ok) << row.command << ": " << a.json;
    std::string keys;
    // An ordered object keeps the keys as the reply text has them; the plain json type would sort
    // them and put accountId before success.
    auto reply = nlohmann::ordered_json::parse(a.json);
    for (auto it = reply.begin(); it != reply.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
    EXPECT_EQ(keys, row.reply_keys) << row.command;
    auto sent = service_.requests_to("POST", row.path);
    ASSERT_EQ(sent.size(), 1u) << row.command;
    EXPECT_EQ(sent[0].body, row.sent) << row.command;
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json") << row.command;
    EXPECT_EQ(sent[0].header("Authorization"), "") << row.command;
    EXPECT_EQ(service_.requests().size(), 1u) << row.command;
  }
  // The flag the service now holds is the one the flag call set.
  Answer verified = call("verify", R"({"authToken":")" + token + R"(","accountUsername":"demo"})");
  EXPECT_EQ(nlohmann::json::parse(verified.json).at("blocked"), true);
}

TEST_F(AuthServiceTest, SpacesAroundTheNameAreSentAsTheyStand) {
  Answer a = call("login", R"({"username":"  demo  ","password":" demo-password "})");
  auto sent = service_.requests_to("POST", "/auth/login");
  // The name passes the check, since its trimmed form has four characters. Only the request is
  // tested here, not whether the service accepts the sign-in.
  ASSERT_EQ(sent.size(), 1u) << a.json;
  EXPECT_EQ(sent[0].body, R"({"username":"  demo  ","password":" demo-password "})");
}

TEST_F(AuthServiceTest, AFailedCheckSendsNothing) {
  struct Row {
    const char* command;
    std::string payload;
    std::string error;
  };
  // Several payloads break more than one rule, and the error shows which is tested first: in the
  // first row the blank in the name wins over the 3-character password, and in the third the
  // address wins over the short password and the wrong confirmation. Five equal characters fail on
  // length; "secret" has the six it needs, so there the confirmation is what fails. The blank
  // token gives an error without a code, and its JSON leaves that key out.
  const Row rows[] = {
      {"login", R"({"username":"a b","password":"123"})",
       R"({"message":"Your username may only contain letters, numbers, and underscores.","code":"AUTH_USERNAME_INVALID_FORMAT"})"},
      {"login", R"({"username":"demo","password":"12345"})",
       R"({"message":"Your password must contain at least 6 characters.","code":"AUTH_PASSWORD_TOO_SHORT"})"},
      {"register", R"({"username":"newbie","email":"bad@","password":"123","passwordConfirm":"1"})",
       R"({"message":"Please enter a valid email address.","code":"AUTH_EMAIL_INVALID"})"},
      {"register", R"({"username":"newbie","email":"n@x.org","password":"12345","passwordConfirm":"12345"})",
       R"({"message":"Your password must contain at least 6 characters.","code":"AUTH_PASSWORD_TOO_SHORT"})"},
      {"register", R"({"username":"newbie","email":"n@x.org","password":"secret","passwordConfirm":"Secret"})",
       R"({"message":"Password confirmation does not match.","code":"AUTH_PASSWORD_CONFIRM_MISMATCH"})"},
      {"register", R"({"username":"","email":"","password":"","passwordConfirm":""})",
       R"({"message":"Please enter your username.","code":"AUTH_USERNAME_REQUIRED"})"},
      {"forgot", R"({"email":"   "})",
       R"({"message":"Please enter your email address.","code":"AUTH_EMAIL_REQUIRED"})"},
      {"verify", R"({"authToken":" \t ","accountUsername":"x"})", R"({"message":"Auth token must not be empty."})"},
      {"flag", R"({"authToken":"t","accountUsername":"ab","blocked":false})",
       R"({"message":"Your username must contain between 3 and 16 characters.","code":"AUTH_USERNAME_INVALID_LENGTH"})"},
  };
  for (const Row& row : rows) {
    Answer a = call(row.command, row.payload);
    EXPECT_FALSE(a.ok) << row.payload;
    EXPECT_EQ(a.json, row.error) << row.payload;
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AuthServiceTest, RepliesOfTheServiceArePassedOn) {
  // A success false reaches the caller as a result.
  Answer taken = call("register",
                      R"({"username":"demo","email":"d@x.org","password":"secret1","passwordConfirm":"secret1"})");
  ASSERT_TRUE(taken.ok) << taken.json;
  EXPECT_EQ(taken.json, R"({"success":false,"message":"This user name is already taken.","accountId":null})");

  // The service's error envelope arrives as its code and message.
  Answer denied = call("login", R"({"username":"demo","password":"wrong-password"})");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.json,
            R"({"message":"The user name or password is not correct.","code":"AUTH_INVALID_CREDENTIALS"})");

  // A sign-in reply with success false still needs its token and account.
  service_.script("POST", "/auth/login", {dev::reply(200, R"({"success":false,"message":"Locked."})")});
  // The scripted reply lacks authToken and account, so the call ends in a decode error instead of
  // passing the success false on.
  Answer incomplete = call("login", R"({"username":"demo","password":"demo-password"})");
  EXPECT_FALSE(incomplete.ok);
  EXPECT_EQ(nlohmann::json::parse(incomplete.json).at("code"), "SECURITY_API_RESPONSE_DECODE_FAILED");

  service_.script("POST", "/auth/verify-token",
                  {dev::reply(200, R"({"success":false,"message":"Expired.","accountUsername":"demo","blocked":null})")});
  Answer expired = call("verify", R"({"authToken":"t","accountUsername":"demo","forceRefresh":true})");
  ASSERT_TRUE(expired.ok) << expired.json;
  EXPECT_EQ(expired.json, R"({"success":false,"message":"Expired.","accountUsername":"demo","blocked":null})");
  // Here forceRefresh is given as true and must reach the service as true, where a payload without
  // it sent false.
  EXPECT_EQ(service_.requests_to("POST", "/auth/verify-token").back().body,
            R"({"authToken":"t","accountUsername":"demo","forceRefresh":true})");

  // A token the service does not know.
  Answer unknown = call("flag", R"({"authToken":"nope","accountUsername":"demo","blocked":false})");
  EXPECT_EQ(unknown.json, R"({"message":"The sign-in is no longer valid.","code":"AUTH_SESSION_INVALID"})");
}

}  // namespace
}  // namespace pelmo::services
