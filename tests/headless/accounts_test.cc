// The account, settings and saved sign-in commands in the headless launcher,
// a real process, against the development service on loopback: what the
// service receives, what the page gets, and what survives a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using test::Headless;
using test::HeadlessOutcome;

// Keeps one service and one temporary folder for a whole test, while each run starts a new
// launcher process. What a later run still finds must therefore come from the files or the
// service, not from the launcher's memory.
class HeadlessAccountsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no launcher is started without a
  // service to talk to.
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  // Runs one launcher with these calls (id = position), until its input
  // ends; the answers by id.
  std::vector<Json> run(const std::vector<std::pair<std::string, Json>>& calls,
                        std::vector<std::string> env = {}) {
    // The fixture's settings go after the caller's. The run with another key folder passes its own
    // PELMO_KEY_DIR, which then stands before the one added here, and its expectations rely on the
    // earlier entry winning.
    env.push_back("LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url());
    env.push_back("LOCALAPPDATA=" + dir_.file("local"));
    env.push_back("PELMO_KEY_DIR=" + dir_.file("keys"));
    Headless h(env);
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // One JSON object to a line; the newline ends the call.
      input += Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump() + "\n";
    }
    // All calls are written before an answer is looked at, so answers are matched by id and not by
    // their order.
    h.send(input);
    h.close_input();
    HeadlessOutcome o = h.finish();
    EXPECT_EQ(o.code, 0) << o.err;
    auto answers = test::by_id(o);
    std::vector<Json> out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Each call must be answered exactly once; no answer and two answers both fail, with the
      // command and the launcher's error output shown.
      EXPECT_EQ(answers[static_cast<int>(i)].size(), 1u) << calls[i].first << "\n" << o.err;
      Json a = answers[static_cast<int>(i)].empty() ? Json() : answers[static_cast<int>(i)][0];
      // Without the id, tests can compare a whole answer as text, such as {"ok":null}.
      a.erase("id");
      out.push_back(a);
    }
    return out;
  }

  // The bodies the service received on this path, in any order.
  std::multiset<std::string> bodies(const std::string& path) const {
    // A multiset keeps repeats, so a request sent twice fails a comparison that expects it once.
    std::multiset<std::string> out;
    for (const auto& r : service_.requests_to("POST", path)) out.insert(r.body);
    return out;
  }

  // Holds the launcher's local data and its key folder, side by side, for all runs of one test.
  test::TempDir dir_;
  dev::DevSecurityService service_;
};

// Ten calls go through one launcher, some refused by its own checks and some passed on. The
// answers show what the page gets, and the bodies the service received show which calls left the
// launcher at all. The token from the good sign-in is then used in two further runs.
TEST_F(HeadlessAccountsTest, AccountCommandsSendThePayloadOnlyWhenItsChecksPass) {
  auto a = run({
      {"remote_auth_login",
       {{"payload", {{"username", "  demo  "}, {"password", "demo-password"}}}}},
      {"remote_auth_login", {{"payload", {{"username", "demo"}, {"password", "demo-password"}}}}},
      {"remote_auth_login", {{"payload", {{"username", "de mo"}, {"password", "123"}}}}},
      {"remote_auth_login", {{"payload", {{"username", "demo"}, {"password", "wrong-password"}}}}},
      {"remote_auth_register",
       {{"payload",
         {{"username", "demo"},
          {"email", "d@x.org"},
          {"password", "secret1"},
          {"passwordConfirm", "secret1"}}}}},
      {"remote_auth_register",
       {{"payload",
         {{"username", "newbie"},
          {"email", "n@x."},
          {"password", "1"},
          {"passwordConfirm", "2"}}}}},
      {"remote_auth_forgot_password", {{"payload", {{"email", " someone@x.org "}}}}},
      {"remote_auth_forgot_password", {{"payload", {{"email", "@x.org"}}}}},
      {"verify_remote_auth_token", {{"payload", {{"authToken", " "}, {"accountUsername", "x"}}}}},
      {"set_remote_auth_account_activation_flag",
       {{"payload", {{"authToken", "t"}, {"accountUsername", "demo"}}}}},
  });
  // The name with its spaces went to the service, which does not know it.
  EXPECT_EQ(a[0]["error"]["code"], "AUTH_INVALID_CREDENTIALS");
  EXPECT_EQ(a[1]["ok"]["success"], true);
  EXPECT_EQ(a[1]["ok"]["account"]["username"], "demo");
  // The space inside "de mo" fails the format check, while the spaces around "  demo  " in the
  // first call did not. This call is missing from the login bodies below.
  EXPECT_EQ(
      a[2]["error"].dump(),
      R"({"code":"AUTH_USERNAME_INVALID_FORMAT","message":"Your username may only contain letters, numbers, and underscores."})");
  // A wrong password gets the same code as the unknown name in the first call.
  EXPECT_EQ(
      a[3]["error"].dump(),
      R"({"code":"AUTH_INVALID_CREDENTIALS","message":"The user name or password is not correct."})");
  // A taken name is not an error to the page: the call is ok and says success false.
  EXPECT_EQ(a[4]["ok"].dump(),
            R"({"accountId":null,"message":"This user name is already taken.","success":false})");
  // The two passwords differ as well, but the address is what gets reported.
  EXPECT_EQ(a[5]["error"]["code"], "AUTH_EMAIL_INVALID");
  EXPECT_EQ(a[6]["ok"]["success"], true);
  EXPECT_EQ(a[7]["error"]["code"], "AUTH_EMAIL_INVALID");
  // A token of one space counts as empty. This error has a message but no code.
  EXPECT_EQ(a[8]["error"].dump(), R"({"message":"Auth token must not be empty."})");
  // A missing field gives a plain string as the error, not an object with a message.
  EXPECT_EQ(a[9]["error"],
            "invalid args `payload` for command `set_remote_auth_account_activation_flag`: missing "
            "field `blocked`");

  // Bodies are compared as exact text, so the order of the keys and the untouched spaces are part
  // of what is checked.
  EXPECT_EQ(bodies("/auth/login"),
            (std::multiset<std::string>{R"({"username":"  demo  ","password":"demo-password"})",
                                        R"({"username":"demo","password":"demo-password"})",
                                        R"({"username":"demo","password":"wrong-password"})"}));
  EXPECT_EQ(
      bodies("/auth/register"),
      (std::multiset<std::string>{
          R"({"username":"demo","email":"d@x.org","password":"secret1","passwordConfirm":"secret1"})"}));
  EXPECT_EQ(bodies("/auth/forgot-password"),
            (std::multiset<std::string>{R"({"email":" someone@x.org "})"}));
  // Three sign-ins, one registration and one forgotten password make 5. The count covers every
  // path, so the other five calls sent nothing anywhere.
  EXPECT_EQ(service_.requests().size(), 5u);

  // The token of the sign-in serves the flag and the check, in a later run.
  std::string token = a[1]["ok"]["authToken"];
  // Forgets the first run's requests, so the checks below see only those of the next two runs.
  service_.clear_requests();
  auto flag = run(
      {{"set_remote_auth_account_activation_flag",
        {{"payload", {{"authToken", token}, {"accountUsername", "demo"}, {"blocked", true}}}}}});
  EXPECT_EQ(flag[0]["ok"].dump(),
            R"({"blocked":true,"message":"Account access updated.","success":true})");
  auto verify = run({{"verify_remote_auth_token",
                      {{"payload", {{"authToken", token}, {"accountUsername", "demo"}}}}}});
  // The flag was set by the launcher before this one, so it must have come back from the service.
  EXPECT_EQ(verify[0]["ok"]["blocked"], true);
  // The launcher adds forceRefresh itself; the payload above does not have it.
  EXPECT_EQ(bodies("/auth/verify-token"),
            (std::multiset<std::string>{R"({"authToken":")" + token +
                                        R"(","accountUsername":"demo","forceRefresh":false})"}));
  // The token travels in the body only, so this header must be empty on each request.
  for (const auto& r : service_.requests()) EXPECT_EQ(r.header("Authorization"), "") << r.path;
}

// One launcher saves three documents and the next loads them. The test then looks at the files and
// the key on disk, tries a different key folder, and last clears the two protected documents. Each
// step is a new process, so the order of the runs matters.
TEST_F(HeadlessAccountsTest, SavedDocumentsSurviveARestartProtected) {
  Json settings = {{"userId", " u1 "},
                   {"launcherVersion", "0.9.9"},
                   {"gameVersion", "1.2"},
                   {"deviceId", "d1"},
                   {"language", "DE"},
                   {"clientArchitecture", "32"},
                   {"gameWorkingDirectory", " /games "},
                   {"windows10MouseFixEnabled", true},
                   {"developerModeEnabled", false}};
  Json session = {{"authToken", "tok-9d1e-secret"},
                  {"account", {7, "demo", "demo@x.org", 3, false}},
                  {"remembered", true},
                  {"loggedInAt", "2025-03-01T10:00:00.000Z"}};
  Json credentials = {{"username", "demo"}, {"password", "pw-51c7-secret"}};
  auto saved = run({{"save_launcher_settings", {{"settings", settings}}},
                    {"save_saved_auth_session", {{"session", session}}},
                    {"save_remembered_login_credentials", {{"credentials", credentials}}}});
  for (const Json& a : saved) EXPECT_EQ(a.dump(), R"({"ok":null})");

  auto loaded = run({{"load_launcher_settings", Json::object()},
                     {"load_saved_auth_session", Json::object()},
                     {"load_remembered_login_credentials", Json::object()}});
  // The settings come back tidied: " u1 " as "u1", "DE" as "de", "32" as "x86" and " /games "
  // without its spaces. The Discord switch was not saved and comes back true.
  EXPECT_EQ(
      loaded[0]["ok"].dump(),
      R"({"clientArchitecture":"x86","developerModeEnabled":false,"deviceId":"d1","discordRichPresenceEnabled":true,)"
      R"("gameVersion":"1.2","gameWorkingDirectory":"/games","language":"de","launcherVersion":"0.9.9",)"
      R"("userId":"u1","windows10MouseFixEnabled":true})");
  EXPECT_EQ(loaded[1]["ok"]["authToken"], "tok-9d1e-secret");
  // The account was saved as an array, with 7 in first place, and is loaded as an object with
  // named members.
  EXPECT_EQ(loaded[1]["ok"]["account"]["uid"], 7);
  EXPECT_EQ(loaded[2]["ok"], credentials);

  const std::string data = dir_.file("local/com.pelmoruvo.launcher/");
  for (const char* file : {"saved-auth-session.json", "remembered-login.json"}) {
    std::string text = test::read_file(data + file);
    EXPECT_NE(text.find("protectedPayloadBase64"), std::string::npos) << file;
    // The secrets are also looked for without their prefixes, so a file holding just the latter
    // part fails too.
    for (const char* secret : {"tok-9d1e-secret", "9d1e-secret", "pw-51c7-secret", "51c7-secret"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret;
    }
  }
  struct stat st {};
  // Fatal, because the mode below would mean nothing if the key file were not there.
  ASSERT_EQ(::stat(dir_.file("keys/local-secret.key").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits: only the owner may read or write
  // the key.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir_.file("keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Another user's key: the documents no longer open.
  auto foreign = run({{"load_saved_auth_session", Json::object()},
                      {"load_remembered_login_credentials", Json::object()}},
                     {"PELMO_KEY_DIR=" + dir_.file("other-keys")});
  // The documents are still on disk, so this has to be an error; an ok with null would say that
  // nothing was saved.
  for (const Json& a : foreign) {
    EXPECT_EQ(
        a.dump(),
        R"({"error":{"message":"Windows could not unlock the launcher secret on this machine."}})");
  }

  // Back with the fixture's own key folder, since no other is passed.
  auto cleared = run({{"clear_saved_auth_session", Json::object()},
                      {"clear_remembered_login_credentials", Json::object()}});
  for (const Json& a : cleared) EXPECT_EQ(a.dump(), R"({"ok":null})");
  auto gone = run({{"load_saved_auth_session", Json::object()},
                   {"load_remembered_login_credentials", Json::object()}});
  // After clearing, a new launcher answers null and no error, which is how a document that does
  // not exist looks to the page.
  for (const Json& a : gone) EXPECT_EQ(a.dump(), R"({"ok":null})");
}

// An environment variable answers in place of a dialog: "start" gives back the current path,
// "cancel" gives null, and the third row's text is itself the chosen path, trimmed. The variable
// is set per process, so each row runs its own launcher.
TEST_F(HeadlessAccountsTest, TheFolderPickerStandIn) {
  test::TempDir folder;
  // The folder's path is put into the JSON text as it is, which works only while it holds no
  // quotes or backslashes.
  const std::pair<std::string, std::string> rows[] = {
      {"PELMO_TEST_FOLDER_PICK=start", R"({"ok":")" + folder.path() + R"("})"},
      {"PELMO_TEST_FOLDER_PICK=cancel", R"({"ok":null})"},
      {"PELMO_TEST_FOLDER_PICK= /chosen/folder ", R"({"ok":"/chosen/folder"})"},
  };
  // The current path is sent with a space on either side, so the "start" row also checks that it
  // is trimmed.
  for (const auto& [env, expected] : rows) {
    auto a =
        run({{"pick_game_working_directory", {{"currentPath", " " + folder.path() + " "}}}}, {env});
    EXPECT_EQ(a[0].dump(), expected) << env;
  }
}

}  // namespace
}  // namespace pelmo
