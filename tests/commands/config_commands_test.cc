// The settings, saved sign-in, remembered login and game folder commands
// through the command table: what the page sends and gets back.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "platform/scripted_folder_picker.h"
#include "support/command_caller.h"
#include "support/data_folders.h"

namespace pelmo {
namespace {

// Sends the page's calls for settings, saved session, remembered login and folder picking through
// the real command registrations and compares the answers as text. call() puts "ok:" or "error:"
// before the JSON, so one comparison covers both outcome and content. The tests share stored state
// through DataFolders within one case, so the order of save, load and clear matters.
class ConfigCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::register_account_commands(table_);
    commands::register_settings_commands(table_);
  }
  // The picker is set through a free function and is not part of the fixture, so it is taken out
  // again to keep it from reaching the next test.
  void TearDown() override { platform::set_folder_picker(nullptr); }

  // "ok:<json>" or "error:<json>".
  std::string call(const std::string& name, const std::string& args = "{}") {
    CommandAnswer a = caller_.call(name, args);
    return (a.ok ? "ok:" : "error:") + a.json;
  }

  test::DataFolders folders_;
  commands::CommandTable table_;
  LauncherState state_{api::build_security_api_client("http://127.0.0.1:1").value(), nullptr};
  test::CommandCaller caller_{table_, state_};
};

TEST_F(ConfigCommandsTest, EveryDocumentRoundTripsAndClears) {
  // Records are compared as text, so their keys stand in the order in which the commands write
  // them.
  const std::string settings =
      R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"/games","windows10MouseFixEnabled":false,"discordRichPresenceEnabled":true,"developerModeEnabled":true})";
  const std::string session =
      R"({"authToken":"tok","account":{"uid":1,"username":"demo","email":null,"donateCoin":5,"blocked":false},"remembered":true,"loggedInAt":"2025-03-01T10:00:00.000Z"})";
  // The blanks around both values must survive: the login is stored as typed.
  const std::string login = R"({"username":" demo ","password":" pw "})";
  struct Row {
    const char* load;
    const char* save;
    // The argument name the save command reads its record from.
    const char* key;
    std::string record;
    const char* clear;  // none for the settings
  };
  const Row rows[] = {
      {"load_launcher_settings", "save_launcher_settings", "settings", settings, nullptr},
      {"load_saved_auth_session", "save_saved_auth_session", "session", session,
       "clear_saved_auth_session"},
      {"load_remembered_login_credentials", "save_remembered_login_credentials", "credentials",
       login, "clear_remembered_login_credentials"},
  };
  for (const Row& row : rows) {
    // Nothing has been saved yet, and that is answered with null, not with an error.
    EXPECT_EQ(call(row.load), "ok:null") << row.load;
    // For the first row this builds {"settings":{...}}.
    EXPECT_EQ(call(row.save, std::string("{\"") + row.key + "\":" + row.record + "}"), "ok:null")
        << row.save;
    EXPECT_EQ(call(row.load), "ok:" + row.record) << row.load;
    // The settings have no clear command, so their row ends after the load.
    if (row.clear) {
      EXPECT_EQ(call(row.clear), "ok:null") << row.clear;
      EXPECT_EQ(call(row.load), "ok:null") << row.load;
    }
  }
}

TEST_F(ConfigCommandsTest, AnArgumentThatCannotBeReadSavesNothing) {
  EXPECT_EQ(
      call("save_remembered_login_credentials", R"({"credentials":{"username":"demo"}})"),
      R"(error:"invalid args `credentials` for command `save_remembered_login_credentials`: missing field `password`")");
  EXPECT_EQ(
      call("save_saved_auth_session", R"({"session":{"authToken":"t"}})"),
      R"(error:"invalid args `session` for command `save_saved_auth_session`: missing field `account`")");
  EXPECT_EQ(
      call("save_launcher_settings", "{}"),
      R"(error:"invalid args `settings` for command `save_launcher_settings`: command save_launcher_settings missing required key settings")");
  // Checked before the storage is asked for anything: the three refusals above must not even have
  // created the data folder.
  EXPECT_FALSE(std::filesystem::exists(folders_.data()));
  // The errors of the storage arrive as the page's error objects.
  EXPECT_EQ(call("save_remembered_login_credentials",
                 R"({"credentials":{"username":"demo","password":"  "}})"),
            R"(error:{"message":"Password must not be empty."})");
}

TEST_F(ConfigCommandsTest, TheFolderPickerTakesAnOptionalCurrentPath) {
  // Picks whatever start folder it is handed, so the answer shows which path the command passed
  // on. Without one the answer is null.
  auto picker = std::make_shared<platform::ScriptedFolderPicker>(
      platform::ScriptedFolderPicker::Mode::kEchoStart);
  platform::set_folder_picker(picker);
  test::TempDir dir;
  EXPECT_EQ(call("pick_game_working_directory"), "ok:null");
  EXPECT_EQ(call("pick_game_working_directory", R"({"currentPath":null})"), "ok:null");
  // The path is sent with a blank on each side and comes back without them, so it is trimmed
  // before the picker gets it.
  EXPECT_EQ(call("pick_game_working_directory", R"({"currentPath":" )" + dir.path() + R"( "})"),
            "ok:\"" + dir.path() + "\"");
  EXPECT_EQ(
      call("pick_game_working_directory", R"({"currentPath":7})"),
      R"(error:"invalid args `currentPath` for command `pick_game_working_directory`: invalid type: integer `7`, expected a string")");
  // Four calls but three requests: the numeric path was refused before the picker was asked.
  EXPECT_EQ(picker->requests().size(), 3u);
}

}  // namespace
}  // namespace pelmo
