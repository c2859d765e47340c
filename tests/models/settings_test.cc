// Settings, saved sign-in and remembered login: read from the page's argument
// and from the launcher's files, written compact and (the settings) indented.
#include "models/settings.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Fixes how four stored records are read and the exact bytes they are written as. The table gives
// an input either as a whole JSON text or as an argument value, and several inputs appear under
// both, because errors from a text end in a line and column and those from a value do not. The
// later tests start from records built in code, compare the written bytes and read one indented
// text back. `full_settings` supplies the record that the byte test and the read-back test share.
constexpr auto kSettings = read_as<PersistedLauncherSettings>;
// The account inside a sign-in is a record of its own: it may be an object or an array whatever
// the form around it, and is written back as an object. Its errors come up before the outer record
// is complete: with `{"uid":7}` as the account, the missing `username` is reported at column 38,
// the inner closing brace.
constexpr auto kSession = read_as<SavedAuthSession>;
// Both fields are required, but an empty text counts as present, so `"password":""` is accepted.
// Given the protected wrapper, the reader skips the unknown key and fails on `username`, which is
// how the two forms are told apart.
constexpr auto kLogin = read_as<RememberedLoginCredentials>;
// Takes the payload as plain text without decoding it, so `not base64!` reads without error and a
// successful read says nothing about the payload. Further keys such as `version` are skipped and
// lost when the record is written back.
constexpr auto kWrapper = read_as<ProtectedSavedAuthSessionFile>;

// Rich presence is false here, the opposite of what an absent key reads as, so a row that expects
// this text also proves that the value was read and not defaulted. The rows with arrays of ten,
// extra keys and a repeated language in an argument expect it too, so a value changed here must
// change in their inputs.
constexpr std::string_view kSettingsText =
    R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})";

// The two sources differ in more than the position. A repeated key fails in a text, but in an
// argument the last value wins: `de` then `en` gives `en`. An eleventh element is `trailing
// characters` in a text and `invalid length 11` in an argument. Defaults count in arrays too: with
// eight elements the ninth, rich presence, takes its default, the tenth has none, and so the error
// says length 9. The byte-order mark needs an ordinary literal, since a raw one would keep `\xEF`
// as four characters.
const test::RecordCase kSettingsCases[] =
    {
        // ---- PersistedLauncherSettings ----
        {"settings object", kSettings, From::kText, kSettingsText, kSettingsText},
        {"settings object", kSettings, From::kValue, kSettingsText, kSettingsText},
        {"texts kept as stored", kSettings, From::kText,
         R"({"userId":"","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"EN","clientArchitecture":" x64 ","gameWorkingDirectory":"","windows10MouseFixEnabled":false,"discordRichPresenceEnabled":true,"developerModeEnabled":true})",
         R"({"userId":"","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"EN","clientArchitecture":" x64 ","gameWorkingDirectory":"","windows10MouseFixEnabled":false,"discordRichPresenceEnabled":true,"developerModeEnabled":true})"},
        {"rich presence absent reads as on", kSettings, From::kText,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"developerModeEnabled":false})",
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":true,"developerModeEnabled":false})"},
        {"rich presence absent reads as on", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"developerModeEnabled":false})",
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":true,"developerModeEnabled":false})"},
        {"rich presence null is refused", kSettings, From::kText,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":null,"developerModeEnabled":false})",
         "error: invalid type: null, expected a boolean at line 1 column 220"},
        {"rich presence null is refused", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":null,"developerModeEnabled":false})",
         "error: invalid type: null, expected a boolean"},
        {"game folder missing", kSettings, From::kText,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         "error: missing field `gameWorkingDirectory` at line 1 column 216"},
        {"game folder missing", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         "error: missing field `gameWorkingDirectory`"},
        {"first missing key in declaration order", kSettings, From::kText,
         R"({"launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","clientArchitecture":"x64","gameWorkingDirectory":"","windows10MouseFixEnabled":true,"developerModeEnabled":false})",
         "error: missing field `userId` at line 1 column 177"},
        {"developer mode has no default", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true})",
         "error: missing field `developerModeEnabled`"},
        {"a key in another letter case is not the key", kSettings, From::kValue,
         R"({"UserId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"developerModeEnabled":false})",
         "error: missing field `userId`"},
        {"extra keys are skipped and not written back", kSettings, From::kText,
         R"({"theme":{"dark":[1,{"x":null}]},"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false,"later":[]})",
         kSettingsText},
        {"language given twice in a file", kSettings, From::kText,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","language":"fr","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         "error: duplicate field `language` at line 1 column 103"},
        {"language given twice in an argument keeps the last", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"de","language":"en","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         kSettingsText},
        {"game folder as a number", kSettings, From::kText,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":5,"windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         "error: invalid type: integer `5`, expected a string at line 1 column 144"},
        {"game folder as a number", kSettings, From::kValue,
         R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","language":"en","clientArchitecture":"x64","gameWorkingDirectory":5,"windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})",
         "error: invalid type: integer `5`, expected a string"},
        {"array of ten", kSettings, From::kText,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true,false,false])", kSettingsText},
        {"array of ten", kSettings, From::kValue,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true,false,false])", kSettingsText},
        {"array of nine", kSettings, From::kText,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true,false])",
         "error: invalid length 9, expected struct PersistedLauncherSettings with 10 elements at "
         "line 1 column 59"},
        {"array of eight names the first element without default", kSettings, From::kText,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true])",
         "error: invalid length 9, expected struct PersistedLauncherSettings with 10 elements at "
         "line 1 column 53"},
        {"array of eight names the first element without default", kSettings, From::kValue,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true])",
         "error: invalid length 9, expected struct PersistedLauncherSettings with 10 elements"},
        {"array of eleven", kSettings, From::kText,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true,false,false,"x"])",
         "error: trailing characters at line 1 column 66"},
        {"array of eleven", kSettings, From::kValue,
         R"(["u1","0.9.9","1.2","d1","en","x64","C:\\Games",true,false,false,"x"])",
         "error: invalid length 11, expected fewer elements in array"},
        {"neither object nor array", kSettings, From::kText, R"("settings")",
         "error: invalid type: string \"settings\", expected struct PersistedLauncherSettings at "
         "line 1 column 10"},
        {"neither object nor array", kSettings, From::kValue, "null",
         "error: invalid type: null, expected struct PersistedLauncherSettings"},
        {"a byte-order mark is not white space", kSettings, From::kText, "\xEF\xBB\xBF{}",
         "error: expected value at line 1 column 1"},
        {"file text spread over lines", kSettings, From::kText,
         "{\n  \"userId\": \"u1\",\n  \"language\": 7\n}",
         "error: invalid type: integer `7`, expected a string at line 3 column 15"},

        // ---- SavedAuthSession ----
        {"saved sign-in", kSession, From::kText,
         R"({"authToken":"tok","account":{"uid":7,"username":"neo","email":"n@x.io","donateCoin":12,"blocked":false},"remembered":true,"loggedInAt":"2025-03-01T10:00:00.000Z"})",
         R"({"authToken":"tok","account":{"uid":7,"username":"neo","email":"n@x.io","donateCoin":12,"blocked":false},"remembered":true,"loggedInAt":"2025-03-01T10:00:00.000Z"})"},
        {"account in array form is written as an object", kSession, From::kValue,
         R"({"authToken":"tok","account":[7,"neo",null,12,null],"remembered":false,"loggedInAt":"x"})",
         R"({"authToken":"tok","account":{"uid":7,"username":"neo","email":null,"donateCoin":12,"blocked":null},"remembered":false,"loggedInAt":"x"})"},
        {"account with only a user name", kSession, From::kText,
         R"(["tok",{"username":"neo"},true,"yesterday"])",
         R"({"authToken":"tok","account":{"uid":null,"username":"neo","email":null,"donateCoin":null,"blocked":null},"remembered":true,"loggedInAt":"yesterday"})"},
        {"remembered has no default", kSession, From::kText,
         R"({"authToken":"tok","account":{"username":"neo"},"loggedInAt":"x"})",
         "error: missing field `remembered` at line 1 column 65"},
        {"remembered has no default", kSession, From::kValue,
         R"({"authToken":"tok","account":{"username":"neo"},"loggedInAt":"x"})",
         "error: missing field `remembered`"},
        {"sign-in time is text, never a number", kSession, From::kText,
         R"({"authToken":"tok","account":{"username":"neo"},"remembered":true,"loggedInAt":1740823200})",
         "error: invalid type: integer `1740823200`, expected a string at line 1 column 89"},
        {"account without a user name", kSession, From::kText,
         R"({"authToken":"tok","account":{"uid":7},"remembered":true,"loggedInAt":"x"})",
         "error: missing field `username` at line 1 column 38"},
        {"account without a user name", kSession, From::kValue,
         R"({"authToken":"tok","account":{"uid":7},"remembered":true,"loggedInAt":"x"})",
         "error: missing field `username`"},
        {"account uid negative", kSession, From::kValue,
         R"({"authToken":"tok","account":{"uid":-1,"username":"neo"},"remembered":true,"loggedInAt":"x"})",
         "error: invalid value: integer `-1`, expected u64"},
        {"account array too short", kSession, From::kText, R"(["tok",[]])",
         "error: invalid length 0, expected struct RemoteAuthAccountOutput with 5 elements at line "
         "1 column 9"},
        {"saved sign-in array of three", kSession, From::kValue,
         R"(["tok",{"username":"neo"},true])",
         "error: invalid length 3, expected struct SavedAuthSession with 4 elements"},

        // ---- RememberedLoginCredentials ----
        {"remembered login with an empty password", kLogin, From::kText,
         R"({"username":"neo","password":""})", R"({"username":"neo","password":""})"},
        {"remembered login as an array", kLogin, From::kValue, R"(["neo","pw"])",
         R"({"username":"neo","password":"pw"})"},
        {"remembered login array of one", kLogin, From::kText, R"(["neo"])",
         "error: invalid length 1, expected struct RememberedLoginCredentials with 2 elements at "
         "line 1 column 7"},
        {"remembered login array of one", kLogin, From::kValue, R"(["neo"])",
         "error: invalid length 1, expected struct RememberedLoginCredentials with 2 elements"},
        {"the protected wrapper is not a login", kLogin, From::kText,
         R"({"protectedPayloadBase64":"AQID"})",
         "error: missing field `username` at line 1 column 33"},

        // ---- ProtectedSavedAuthSessionFile ----
        {"wrapper with further keys", kWrapper, From::kText,
         R"({"version":2,"protectedPayloadBase64":"AQID"})",
         R"({"protectedPayloadBase64":"AQID"})"},
        {"wrapper payload that is not Base64 is still read", kWrapper, From::kText,
         R"({"protectedPayloadBase64":"not base64!"})",
         R"({"protectedPayloadBase64":"not base64!"})"},
        {"wrapper payload null", kWrapper, From::kText, R"({"protectedPayloadBase64":null})",
         "error: invalid type: null, expected a string at line 1 column 30"},
        {"an unprotected payload is not a wrapper", kWrapper, From::kText,
         R"({"username":"neo","password":"pw"})",
         "error: missing field `protectedPayloadBase64` at line 1 column 34"},
        {"wrapper in array form", kWrapper, From::kText, R"(["AQID"])",
         R"({"protectedPayloadBase64":"AQID"})"},
        {"wrapper empty array", kWrapper, From::kText, "[]",
         "error: invalid length 0, expected struct ProtectedSavedAuthSessionFile with 1 element at "
         "line 1 column 2"},
        {"wrapper behind a byte-order mark", kWrapper, From::kText,
         "\xEF\xBB\xBF{\"protectedPayloadBase64\":\"AQID\"}",
         "error: expected value at line 1 column 1"},
};

TEST(SettingsRecords, CaseTable) { test::expect_cases(kSettingsCases); }

// Builds a new record on each call, so the tests cannot affect each other through it. The quote in
// the device id and the backslashes in the folder make the writer escape both characters.
PersistedLauncherSettings full_settings() {
  // Designated initialisers compile only in the order the members are declared, which is also the
  // order of the written keys and of the array form. Moving a member in the type therefore means
  // changing this list, the expected texts and the array rows.
  return {.user_id = "user-1",
          .launcher_version = "0.9.9",
          .game_version = "2.4.1",
          .device_id = "dev\"01",
          .language = "fr",
          .client_architecture = "x64",
          .game_working_directory = "C:\\Games\\Ruvo",
          .windows10_mouse_fix_enabled = true,
          .discord_rich_presence_enabled = false,
          .developer_mode_enabled = false};
}

// Writes one record in both forms, which must agree in keys, order and values and differ only in
// white space. Text is compared, not parsed JSON, so a change in key order, spacing or escaping
// fails even where the meaning stays the same.
TEST(SettingsRecords, CompactAndIndentedSettingsBytes) {
  EXPECT_EQ(
      json::to_json(full_settings()),
      R"({"userId":"user-1","launcherVersion":"0.9.9","gameVersion":"2.4.1","deviceId":"dev\"01","language":"fr","clientArchitecture":"x64","gameWorkingDirectory":"C:\\Games\\Ruvo","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":false})");
  // The indented form has two blanks before each key, one after each colon, and no line end after
  // the closing brace. Being an ordinary literal, it needs one more level of escaping than the raw
  // one above: the JSON `\"` is spelled `\\\"`, and a folder backslash, two characters in JSON,
  // takes four.
  EXPECT_EQ(json::to_json_indented(full_settings()),
            "{\n"
            "  \"userId\": \"user-1\",\n"
            "  \"launcherVersion\": \"0.9.9\",\n"
            "  \"gameVersion\": \"2.4.1\",\n"
            "  \"deviceId\": \"dev\\\"01\",\n"
            "  \"language\": \"fr\",\n"
            "  \"clientArchitecture\": \"x64\",\n"
            "  \"gameWorkingDirectory\": \"C:\\\\Games\\\\Ruvo\",\n"
            "  \"windows10MouseFixEnabled\": true,\n"
            "  \"discordRichPresenceEnabled\": false,\n"
            "  \"developerModeEnabled\": false\n"
            "}");
}

// Joins the indented writer to the text reader, which must agree on each key. A key spelled
// differently on one side would end in a missing field, except for rich presence, which would
// silently read as true; the false in the record makes that case fail as well.
TEST(SettingsRecords, SettingsFileReadsBackToTheSameRecord) {
  auto back = json::from_text<PersistedLauncherSettings>(json::to_json_indented(full_settings()));
  // Has to be an `ASSERT`, which leaves the test on failure, so that the dereference below is
  // reached only when a record was read. The error text is fetched only if the check fails.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_settings());
}

// Builds its records in code instead of reading them, so a mistake that reader and writer share,
// and that would cancel out in a table row, still shows here.
TEST(SettingsRecords, SavedSignInAndLoginBytes) {
  // `email` is unset and becomes null, while `donate_coin` is set to 0 and must stay 0.
  // `logged_in_at` is held as text and not as a time, so its digits come back unchanged; the table
  // even accepts `yesterday`.
  SavedAuthSession session{.auth_token = "tok\n1",
                           .account = {.uid = 42,
                                       .username = "neo",
                                       .email = std::nullopt,
                                       .donate_coin = 0,
                                       .blocked = true},
                           .remembered = true,
                           .logged_in_at = "2025-03-01T10:00:00.123Z"};
  // The line break in the token comes out as a backslash and an `n`, since JSON allows no bare
  // control character inside a string.
  EXPECT_EQ(
      json::to_json(session),
      R"({"authToken":"tok\n1","account":{"uid":42,"username":"neo","email":null,"donateCoin":0,"blocked":true},"remembered":true,"loggedInAt":"2025-03-01T10:00:00.123Z"})");
  EXPECT_EQ(json::to_json(RememberedLoginCredentials{"neo", "p\u00e4ss"}),
            "{\"username\":\"neo\",\"password\":\"p\u00e4ss\"}");
  // The payload goes out exactly as it was put in, with no encoding step in the writer.
  EXPECT_EQ(json::to_json(ProtectedSavedAuthSessionFile{"AQID"}),
            R"({"protectedPayloadBase64":"AQID"})");
}

}  // namespace
}  // namespace pelmo
