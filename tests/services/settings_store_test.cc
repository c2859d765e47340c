// The settings file: normalisation on saving, the read order of the data and
// legacy folders, the load failures, and the file's exact form.
#include "services/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/stored_files.h"
#include "support/data_folders.h"
#include "support/outcome.h"

namespace pelmo::services {
namespace {

using test::DataFolders;

// Every text here is already in its normalised form (trimmed, "en", "x64"), so a save leaves the
// record as it is and a test alters just the field it is about. The values follow the declaration
// order of the fields; the last three are the mouse fix, Discord presence and developer mode
// flags.
PersistedLauncherSettings sample() {
  return {"u1", "0.9.9", "1.2", "d1", "en", "x64", "/games/ruvo", false, true, false};
}

using test::outcome;

TEST(SettingsNormalisationTest, LanguagesAndArchitectures) {
  // Case and surrounding white space do not count, the ideographic space U+3000 included. Whatever
  // is still not a listed code falls back to "fr": "it", a full name, a region tag, an empty text,
  // or "e n", whose inner space is kept.
  const std::pair<const char*, const char*> languages[] = {
      {" en ", "en"},    {"EN", "en"},       {"DE", "de"}, {"es", "es"},  {"Pl", "pl"},
      {"ru", "ru"},      {"tr\u3000", "tr"}, {"fr", "fr"}, {"FR", "fr"},  {"it", "fr"},
      {"english", "fr"}, {"pt-BR", "fr"},    {"", "fr"},   {"e n", "fr"},
  };
  for (auto [in, out] : languages) EXPECT_EQ(normalize_language(in), out) << in;
  // Only "x86" and "32" select x86, after trimming and in either case. Everything else becomes
  // x64, even "i386".
  const std::pair<const char*, const char*> architectures[] = {
      {"x86", "x86"},   {"X86", "x86"},  {" 32 ", "x86"}, {"x64", "x64"},    {"64", "x64"},
      {"amd64", "x64"}, {"i386", "x64"}, {"", "x64"},     {"x86_64", "x64"},
  };
  for (auto [in, out] : architectures) EXPECT_EQ(normalize_client_architecture(in), out) << in;
}

TEST(SettingsNormalisationTest, RequiredTextsAreCheckedInOrderAndStoredTrimmed) {
  auto s = sample();
  s.user_id = "  player one \t";
  s.launcher_version = "\u00a00.9.9";
  s.game_version = " 1.2 ";
  s.device_id = "d1\n";
  // The folder does not exist: normalising trims the path and does not look at the disk.
  s.game_working_directory = "  /no/such/folder  ";
  s.windows10_mouse_fix_enabled = true;
  auto n = normalize_launcher_settings(s);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (PersistedLauncherSettings{"player one", "0.9.9", "1.2", "d1", "en", "x64",
                                           "/no/such/folder", true, true, false}));

  // The lambdas capture nothing, so each converts to the plain function pointer `blank`.
  struct Row {
    const char* name;
    void (*blank)(PersistedLauncherSettings&);
    const char* error;
  };
  // The last row blanks two fields at once and expects the user ID error, which pins the order of
  // the checks, as only the first failure is reported.
  const Row rows[] = {
      {"user id", [](auto& x) { x.user_id = "   "; }, "- User ID must not be empty."},
      {"launcher version", [](auto& x) { x.launcher_version = ""; },
       "- Launcher version must not be empty."},
      {"game version", [](auto& x) { x.game_version = "\t"; }, "- Game version must not be empty."},
      {"device id", [](auto& x) { x.device_id = "\u3000"; }, "- Device ID must not be empty."},
      {"user id before device id", [](auto& x) { x.user_id = x.device_id = ""; },
       "- User ID must not be empty."},
  };
  for (const Row& row : rows) {
    // A fresh record for each row, so that a field blanked by an earlier row cannot cause the
    // error.
    auto bad = sample();
    row.blank(bad);
    auto r = normalize_launcher_settings(bad);
    ASSERT_FALSE(r) << row.name;
    // The error is wrapped in a Result<Unit> because the normaliser's own result carries a
    // settings record as its value.
    EXPECT_EQ(outcome(Result<Unit>(unexpected(r.error()))), row.error) << row.name;
  }
}

// GoogleTest builds a new fixture object for each test, so no test sees the folders object of
// another.
class SettingsStoreTest : public ::testing::Test {
 protected:
  DataFolders folders_;
  std::string settings_text_ = json::to_json_indented(sample());
};

TEST_F(SettingsStoreTest, SavingWritesTheNormalisedRecordIndented) {
  auto s = sample();
  s.language = " DE ";
  s.client_architecture = "32";
  s.user_id = " u1 ";
  ASSERT_TRUE(write_launcher_settings(s));
  std::string text = test::read_file(folders_.data_file("launcher-settings.json"));
  // The whole text is compared, which fixes the key order, the two-space indent and the absence of
  // a final newline.
  EXPECT_EQ(
      text,
      "{\n  \"userId\": \"u1\",\n  \"launcherVersion\": \"0.9.9\",\n  \"gameVersion\": \"1.2\",\n"
      "  \"deviceId\": \"d1\",\n  \"language\": \"de\",\n  \"clientArchitecture\": \"x86\",\n"
      "  \"gameWorkingDirectory\": \"/games/ruvo\",\n  \"windows10MouseFixEnabled\": false,\n"
      "  \"discordRichPresenceEnabled\": true,\n  \"developerModeEnabled\": false\n}");
  auto loaded = read_launcher_settings();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->language, "de");
  EXPECT_EQ((*loaded)->user_id, "u1");
  // Nothing is left beside the document.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders_.data()), {}), 1);
}

TEST_F(SettingsStoreTest, ReadOrderOfTheDataAndLegacyFolders) {
  struct Row {
    const char* name;
    std::optional<std::string> data;  // file content; "<dir>" for a folder of that name
    std::optional<std::string> legacy;
    std::string expected_user;  // "" for none
  };
  auto with_user = [](const char* user) {
    auto s = sample();
    s.user_id = user;
    return json::to_json_indented(s);
  };
  const Row rows[] = {
      {"neither", std::nullopt, std::nullopt, ""},
      {"data only", with_user("data"), std::nullopt, "data"},
      {"legacy only", std::nullopt, with_user("legacy"), "legacy"},
      {"both: the data folder wins", with_user("data"), with_user("legacy"), "data"},
      {"a folder in the data folder", "<dir>", with_user("legacy"), "legacy"},
      {"a folder in the legacy folder", std::nullopt, "<dir>", ""},
  };
  for (const Row& row : rows) {
    // Files of the previous row must go first: "legacy only" follows a row that wrote a data file,
    // and that file would win.
    std::filesystem::remove_all(folders_.local());
    for (auto [content, path] :
         {std::pair{row.data, folders_.data_file("launcher-settings.json")},
          std::pair{row.legacy, folders_.legacy_file("launcher-settings.json")}}) {
      // No content means that nothing is created at that path.
      if (!content) continue;
      if (*content == "<dir>") {
        // A folder under the document's name is passed over like a missing file, so the legacy
        // document is still found.
        std::filesystem::create_directories(path);
      } else {
        DataFolders::put(path, *content);
      }
    }
    auto r = read_launcher_settings();
    ASSERT_TRUE(r) << row.name << ": " << r.error().message;
    // A successful result may hold no record; that is the answer when neither place has a file,
    // and it is compared as "".
    EXPECT_EQ(*r ? (*r)->user_id : "", row.expected_user) << row.name;
  }
}

TEST_F(SettingsStoreTest, ALegacyFileIsReadUntilTheFirstSave) {
  auto old = sample();
  old.user_id = "from-legacy";
  DataFolders::put(folders_.legacy_file("launcher-settings.json"), json::to_json_indented(old));
  EXPECT_EQ((*read_launcher_settings())->user_id, "from-legacy");
  // The save goes to the data folder, which is read first from then on; the legacy file is left in
  // place and merely loses its turn.
  ASSERT_TRUE(write_launcher_settings(sample()));
  EXPECT_EQ((*read_launcher_settings())->user_id, "u1");
  EXPECT_TRUE(std::filesystem::exists(folders_.legacy_file("launcher-settings.json")));
}

TEST_F(SettingsStoreTest, WhatLoadingGivesForEachFile) {
  // This message is for bytes that are not valid UTF-8; the next one is for text that does not
  // give a settings record, such as an empty file or an array.
  const std::string loaded_failed =
      "LAUNCHER_SETTINGS_LOAD_FAILED Saved launcher settings could not be loaded. Default settings "
      "will be used for now.";
  const std::string read_failed =
      "LAUNCHER_SETTINGS_LOAD_FAILED Saved launcher settings could not be read. Default settings "
      "will be used for now.";
  auto without = [&](const std::string& key) {
    auto j = nlohmann::ordered_json::parse(settings_text_);
    j.erase(key);
    return j.dump();
  };
  // The two missing keys differ: without developerModeEnabled the load fails, while a missing
  // discordRichPresenceEnabled is taken as true, the value in sample().
  const std::pair<std::string, std::string> rows[] = {
      {settings_text_, json::to_json(sample())},
      {"{\"userId\":\"\\u00ff\xff\"}", loaded_failed},
      {without("developerModeEnabled"), read_failed},
      {"", read_failed},
      {"[]", read_failed},
      {without("discordRichPresenceEnabled"), json::to_json(sample())},
      // Hand-edited values come back as they stand.
      {R"({"userId":" me ","launcherVersion":"","gameVersion":"1","deviceId":"d","language":"FR","clientArchitecture":"ARM","gameWorkingDirectory":" x ","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":true})",
       R"({"userId":" me ","launcherVersion":"","gameVersion":"1","deviceId":"d","language":"FR","clientArchitecture":"ARM","gameWorkingDirectory":" x ","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":true})"},
  };
  for (const auto& [content, expected] : rows) {
    DataFolders::put(folders_.data_file("launcher-settings.json"), content);
    auto r = read_launcher_settings();
    // Three outcomes become one text: the code and message of an error, the compact JSON of a
    // record, or "null" when no file was found.
    std::string got = !r ? r.error().code.value_or("-") + " " + r.error().message
                         : (*r ? json::to_json(**r) : "null");
    EXPECT_EQ(got, expected) << content;
  }
}

TEST_F(SettingsStoreTest, SaveFailures) {
  const std::string right_now =
      "LAUNCHER_SETTINGS_SAVE_FAILED Launcher settings could not be saved right now.";
  // A folder of the document's name stays where it is.
  std::filesystem::create_directories(folders_.data_file("launcher-settings.json"));
  EXPECT_EQ(outcome(write_launcher_settings(sample())), right_now);
  EXPECT_TRUE(std::filesystem::is_directory(folders_.data_file("launcher-settings.json")));
  // A file where the data folder should be.
  std::filesystem::remove_all(folders_.local());
  // The path of the data folder is now a regular file, so no document can be created beneath it.
  DataFolders::put(folders_.data(), "not a folder");
  EXPECT_EQ(outcome(write_launcher_settings(sample())), right_now);

  // Without a data folder, loading succeeds with no record, whereas saving fails with a message of
  // its own.
  DataFolders::NoDataFolder none;
  auto nothing = read_launcher_settings();
  EXPECT_TRUE(nothing && !*nothing);
  EXPECT_EQ(
      outcome(write_launcher_settings(sample())),
      "LAUNCHER_SETTINGS_SAVE_FAILED Launcher settings could not be saved on this PC right now.");
  // The checks come before the path.
  auto blank = sample();
  blank.user_id = blank.device_id = " ";
  EXPECT_EQ(outcome(write_launcher_settings(blank)), "- User ID must not be empty.");
}

TEST_F(SettingsStoreTest, AnEmptyLocalAppDataIsTheWorkingFolder) {
  // Set but empty is not the same as unset: the path becomes relative, with no leading slash.
  test::ScopedEnv empty("LOCALAPPDATA", "");
  EXPECT_EQ(launcher_data_file_path("launcher-settings.json"),
            "com.pelmoruvo.launcher/launcher-settings.json");
  EXPECT_EQ(resolve_stored_file_for_read("launcher-settings.json"),
            "com.pelmoruvo.launcher/launcher-settings.json");
  // With the variable removed altogether, XDG_DATA_HOME supplies the base. Locals are destroyed in
  // reverse order, so this override ends before the empty one it covers.
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(launcher_data_file_path("launcher-settings.json"),
            "/xdg/data/com.pelmoruvo.launcher/launcher-settings.json");
}

}  // namespace
}  // namespace pelmo::services
