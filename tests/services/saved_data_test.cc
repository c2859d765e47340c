// The saved sign-in and the remembered login: protected round trips, the
// older unprotected form, the legacy folder, clearing, and the exact message
// and code of every failure.
#include "services/saved_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "platform/base64.h"
#include "platform/data_protection.h"
#include "support/data_folders.h"
#include "support/outcome.h"
#include "support/temp_dir.h"

namespace pelmo::services {
namespace {

using test::DataFolders;

const std::string kSessionFile = "saved-auth-session.json";
const std::string kLoginFile = "remembered-login.json";
// The leading "- " is what outcome() prints for an error without a code. Both loaders give this
// same text.
const std::string kUnlock = "- Windows could not unlock the launcher secret on this machine.";

// A valid, remembered sign-in. Each call builds a new one, so a test can spoil its copy without
// affecting later calls.
SavedAuthSession session() {
  RemoteAuthAccountOutput account{7, "demo", "demo@example.org", 1250, false};
  return {"tok-3f9a7c2e-secret", account, true, "2025-03-01T10:00:00.000Z"};
}

RememberedLoginCredentials login() { return {"demo", "hunter2-password"}; }

// "ok", "null", the record's JSON, or the error's code ("-" for none) and
// message.
template <class T>
std::string outcome(const Result<std::optional<T>>& r) {
  // An empty optional is a success meaning that nothing is saved, so it prints "null" and stays
  // distinct from an error.
  if (!r) return r.error().code.value_or("-") + " " + r.error().message;
  return *r ? json::to_json(**r) : "null";
}
using test::outcome;

// A protected document around `payload`, as the launcher would write it.
std::string protected_document(std::string_view payload) {
  // Sealed with the key folder in force at the moment of the call, which lets a test switch
  // PELMO_KEY_DIR around it to get a document that the usual key cannot open.
  auto sealed = platform::protect_local_data(
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  EXPECT_TRUE(sealed);
  // The same wrapper serves the sign-in and the login; just the sealed payload differs.
  return json::to_json_indented(ProtectedSavedAuthSessionFile{platform::base64_encode(*sealed)});
}

class SavedDataTest : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so each one starts with its own folders object.
  DataFolders folders_;
};

TEST_F(SavedDataTest, SavedThenLoadedUnchangedAndNeverInTheClear) {
  auto s = session();
  // An absent email has to come back absent, and a sign-in time that is no date has to come back
  // as it was: saving rejects a blank time but does not parse it. The login below likewise keeps
  // its outer spaces.
  s.account.email.reset();
  s.logged_in_at = "not even a date";
  ASSERT_EQ(outcome(write_saved_auth_session(s)), "ok");
  auto l = RememberedLoginCredentials{"  demo ", " p4ssw0rd-with-spaces "};
  ASSERT_EQ(outcome(write_remembered_login(l)), "ok");

  EXPECT_EQ(outcome(read_saved_auth_session()), json::to_json(s));
  EXPECT_EQ(outcome(read_remembered_login()), json::to_json(l));

  // The whole text must match: one field, two spaces of indentation, padded standard Base64 and no
  // newline at the end. An extra field beside the payload would fail here.
  const std::regex document_form("\\{\n  \"protectedPayloadBase64\": \"[A-Za-z0-9+/]+=*\"\n\\}");
  // The shorter strings are pieces of the secrets, so a partial leak is caught as well as a
  // complete one.
  for (const auto& [file, secrets] :
       {std::pair{kSessionFile,
                  std::vector<std::string>{"tok-3f9a7c2e-secret", "3f9a7c2e", "demo"}},
        std::pair{kLoginFile,
                  std::vector<std::string>{"p4ssw0rd-with-spaces", "p4ssw0", "demo"}}}) {
    std::string text = test::read_file(folders_.data_file(file));
    EXPECT_TRUE(std::regex_match(text, document_form)) << text;
    for (const std::string& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Base64 would hide plain text from the search above, so the decoded bytes are searched too.
    // This fails if the payload were merely encoded and not encrypted.
    auto raw = platform::base64_decode(
        json::from_text<ProtectedSavedAuthSessionFile>(text)->protected_payload_base64);
    ASSERT_TRUE(raw);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(std::string(raw->begin(), raw->end()).find(secret), std::string::npos) << secret;
    }
    struct stat st {};
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode must be
    // exactly read and write for the owner.
    ASSERT_EQ(::stat(folders_.data_file(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
  struct stat keys {};
  // The key folder came into use through the two saves above, and nobody but its owner may enter
  // it.
  ASSERT_EQ(::stat(folders_.keys().c_str(), &keys), 0);
  EXPECT_EQ(keys.st_mode & 07777, 0700u);
}

TEST_F(SavedDataTest, LoadFailuresAndTheirMessages) {
  const std::string s = folders_.data_file(kSessionFile);
  const std::string l = folders_.data_file(kLoginFile);
  // The other key folder applies just while the document is being sealed. By the time the rows are
  // loaded the fixture's own key is back, so unlocking fails.
  auto under_another_key = [&](std::string_view payload) {
    test::ScopedEnv other("PELMO_KEY_DIR", folders_.local() + "/another-users-keys");
    return protected_document(payload);
  };
  // One content is tried as both documents. The two loaders share their stages but word the errors
  // differently, and apart from the unlock failure the login's errors carry a code where the
  // sign-in's have none.
  struct Row {
    const char* name;
    std::string content;
    std::string session;  // what loading it as the saved sign-in gives
    std::string login;    // and as the remembered login
  };
  // The rows follow the stages of a load: UTF-8, JSON, Base64, unlocking, then the record inside.
  // Column 19 is the closing brace of {"username":"demo"}, where the missing field is noticed. The
  // JSON escape \n becomes one character, so AQID, line break, AQID has length 4 + 1 + 4 = 9. In
  // "AR==" two symbols carry 12 bits for one byte; R is 17, binary 010001, and its last four bits
  // are spare but not zero, hence offset 1. In "[1,2]" the 1 at column 2 stands where the first
  // string field is expected.
  const Row rows[] = {
      {"not UTF-8", "{\"x\":\"\xff\"}",
       "- Failed to read the saved auth session file " + s + ": stream did not contain valid UTF-8",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to read the remembered login file " + l +
           ": stream did not contain valid UTF-8"},
      {"neither form", R"({"username":"demo"})",
       "- Failed to decode the saved auth session file " + s +
           ": missing field `authToken` at line 1 column 19",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to decode the remembered login file " + l +
           ": missing field `password` at line 1 column 19"},
      {"payload not Base64", R"({"protectedPayloadBase64":"AQ="})",
       "- Failed to decode the protected auth session payload from " + s + ": invalid length 3",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to decode the protected remembered login payload "
       "from " +
           l + ": invalid length 3"},
      {"payload with a line break", "{\"protectedPayloadBase64\":\"AQID\\nAQID\"}",
       "- Failed to decode the protected auth session payload from " + s + ": invalid length 9",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to decode the protected remembered login payload "
       "from " +
           l + ": invalid length 9"},
      {"spare bits not zero", R"({"protectedPayloadBase64":"AR=="})",
       "- Failed to decode the protected auth session payload from " + s +
           ": invalid last symbol, offset 1",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to decode the protected remembered login payload "
       "from " +
           l + ": invalid last symbol, offset 1"},
      {"payload never protected", R"({"protectedPayloadBase64":"eyJ1c2VybmFtZSI6ImRlbW8ifQ=="})",
       kUnlock, kUnlock},
      {"protected under another key", under_another_key(json::to_json(login())), kUnlock, kUnlock},
      {"protected payload not the record", protected_document("[1,2]"),
       "- Failed to decode the protected auth session payload from " + s +
           ": invalid type: integer `1`, expected a string at line 1 column 2",
       "REMEMBERED_LOGIN_LOAD_FAILED Failed to decode the protected remembered login payload "
       "from " +
           l + ": invalid type: integer `1`, expected a string at line 1 column 2"},
  };
  for (const Row& row : rows) {
    // Each row overwrites both files, so no result depends on the row before.
    DataFolders::put(s, row.content);
    DataFolders::put(l, row.content);
    EXPECT_EQ(outcome(read_saved_auth_session()), row.session) << row.name;
    EXPECT_EQ(outcome(read_remembered_login()), row.login) << row.name;
    // No failed load touches the file.
    EXPECT_EQ(test::read_file(l), row.content) << row.name;
  }
}

TEST_F(SavedDataTest, TheOlderUnprotectedFormIsStillRead) {
  // Without the protectedPayloadBase64 field the document is taken as the record itself, and its
  // values are kept untrimmed.
  DataFolders::put(folders_.data_file(kLoginFile),
                   R"({"username":" old ","password":"kept as is"})");
  DataFolders::put(folders_.data_file(kSessionFile), json::to_json(session()));
  EXPECT_EQ(outcome(read_remembered_login()), R"({"username":" old ","password":"kept as is"})");
  EXPECT_EQ(outcome(read_saved_auth_session()), json::to_json(session()));
  // The next save replaces it with the protected form.
  ASSERT_EQ(outcome(write_remembered_login(login())), "ok");
  // The old password must be gone from the file itself, not merely be ignored by the next load.
  EXPECT_EQ(test::read_file(folders_.data_file(kLoginFile)).find("kept as is"), std::string::npos);
  EXPECT_EQ(outcome(read_remembered_login()), json::to_json(login()));
}

// A data folder another user made or may write to (LOCALAPPDATA pointing at
// a shared place) can hold a planted sign-in: it is neither read nor
// written. As root the tests can give a folder another owner.
TEST_F(SavedDataTest, AFolderOthersCouldFillIsNeitherReadNorWritten) {
  // The reason that ends both save errors below; a load reports no reason and just finds nothing.
  const std::string refused = ": the folder belongs to another user or others may write to it";
  const std::string planted = json::to_json(session());
  // The change returns what the system call returned, 0 for success, so a setup step that failed
  // stops the test instead of letting a row pass for the wrong reason.
  struct Row {
    const char* name;
    std::function<int(const std::string&)> change;
    bool needs_root = false;
  };
  const Row rows[] = {
      {"another owner", [](const std::string& f) { return ::chown(f.c_str(), 4242, 4242); }, true},
      {"group-writable", [](const std::string& f) { return ::chmod(f.c_str(), 0770); }},
      {"writable by all", [](const std::string& f) { return ::chmod(f.c_str(), 0777); }},
  };
  // Rows that need root are passed over one by one. The skip is reported at the very end, so the
  // remaining rows and checks still run without root.
  bool left_out = false;
  for (const Row& row : rows) {
    if (row.needs_root && !test::can_change_owners()) {
      left_out = true;
      continue;
    }
    // The files go in while the folder is still acceptable, and then the folder is changed. They
    // hold valid records, so a "null" below can come only from the state of the folder.
    DataFolders::put(folders_.data_file(kSessionFile), planted);
    DataFolders::put(folders_.data_file(kLoginFile), json::to_json(login()));
    ASSERT_EQ(row.change(folders_.data()), 0) << row.name;
    // A load treats the refused folder as if nothing were saved, while a save has to fail openly,
    // since the caller would otherwise believe that the data was kept.
    EXPECT_EQ(outcome(read_saved_auth_session()), "null") << row.name;
    EXPECT_EQ(outcome(read_remembered_login()), "null") << row.name;
    EXPECT_EQ(outcome(write_saved_auth_session(session())),
              "- Failed to create the launcher config directory " + folders_.data() + refused)
        << row.name;
    EXPECT_EQ(outcome(write_remembered_login(login())),
              "REMEMBERED_LOGIN_SAVE_FAILED Failed to create the remembered login directory " +
                  folders_.data() + refused)
        << row.name;
    // The refused save must not have replaced the planted file either.
    EXPECT_EQ(test::read_file(folders_.data_file(kSessionFile)), planted) << row.name;
    // This also clears the way for the legacy check: with no data folder left, the load has to
    // turn to the legacy one. The next row then begins with a new folder.
    std::filesystem::remove_all(folders_.data());

    // The legacy folder is only read, and only when it is the user's own.
    DataFolders::put(folders_.legacy_file(kSessionFile), planted);
    ASSERT_EQ(row.change(folders_.legacy()), 0) << row.name;
    EXPECT_EQ(outcome(read_saved_auth_session()), "null") << row.name;
    std::filesystem::remove_all(folders_.legacy());
  }

  // In the user's own folder, the older unprotected form is taken only from
  // a file nobody else may change.
  const std::string file = folders_.data_file(kSessionFile);
  // Here the folder stays acceptable and the file alone changes; read tells whether its plain
  // sign-in may still be taken.
  struct FileRow {
    const char* name;
    std::function<int()> change;
    bool read;
    bool needs_root = false;
  };
  const FileRow files[] = {
      {"the user's, private", [&] { return ::chmod(file.c_str(), 0600); }, true},
      {"another owner's", [&] { return ::chown(file.c_str(), 4242, 4242); }, false, true},
      {"group-writable", [&] { return ::chmod(file.c_str(), 0620); }, false},
      {"a link to another owner's file",
       [&] {
         // The linked file holds a valid sign-in, so its content is no reason for the expected
         // "null". Each call gives 0 or -1, so the combined value is 0 only if all three succeed.
         DataFolders::put(folders_.local() + "/theirs.json", planted);
         return ::chown((folders_.local() + "/theirs.json").c_str(), 4242, 4242) |
                ::unlink(file.c_str()) |
                ::symlink((folders_.local() + "/theirs.json").c_str(), file.c_str());
       },
       false, true},
  };
  for (const FileRow& row : files) {
    if (row.needs_root && !test::can_change_owners()) {
      left_out = true;
      continue;
    }
    DataFolders::put(file, planted);
    ASSERT_EQ(row.change(), 0) << row.name;
    // The planted text is the record's own JSON, so a successful load prints exactly the same
    // text.
    EXPECT_EQ(outcome(read_saved_auth_session()), row.read ? planted : "null") << row.name;
    // Removing the file drops its changed owner and mode, so the next row starts from a newly
    // created one.
    std::filesystem::remove(file);
  }

  // A new data folder is private from the start, whatever the umask.
  std::filesystem::remove_all(folders_.data());
  {
    // A mask of 0 removes no permission bits, so the 0700 found below must have been asked for
    // when the folder was made. Under a usual mask a careless mode could go unnoticed.
    test::ScopedUmask open_mask(0);
    EXPECT_EQ(outcome(write_saved_auth_session(session())), "ok");
  }
  struct stat st {};
  // lstat does not follow a link, so the mode is that of the entry itself.
  ASSERT_EQ(::lstat(folders_.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  if (left_out) GTEST_SKIP() << test::kNeedsRootToChangeOwners;
}

TEST_F(SavedDataTest, TheLegacyFolderIsReadAndClearedButNeverWritten) {
  // The data folder holds no login yet, so the load falls back to the legacy file.
  DataFolders::put(folders_.legacy_file(kLoginFile),
                   R"({"username":"legacy","password":"old-pass"})");
  EXPECT_EQ(outcome(read_remembered_login()), R"({"username":"legacy","password":"old-pass"})");
  // The save goes to the data folder, whose file then takes precedence over the legacy one. The
  // old file stays where it is until a clear.
  ASSERT_EQ(outcome(write_remembered_login(login())), "ok");
  EXPECT_EQ(outcome(read_remembered_login()), json::to_json(login()));
  EXPECT_TRUE(std::filesystem::exists(folders_.legacy_file(kLoginFile)));
  // Clearing has to remove both files. If the legacy one stayed, the next load would fall back to
  // it and bring the forgotten login back.
  ASSERT_EQ(outcome(clear_remembered_login()), "ok");
  EXPECT_FALSE(std::filesystem::exists(folders_.legacy_file(kLoginFile)));
  EXPECT_FALSE(std::filesystem::exists(folders_.data_file(kLoginFile)));
  EXPECT_EQ(outcome(read_remembered_login()), "null");

  // A folder of the document's name is skipped on reading.
  std::filesystem::create_directories(folders_.data_file(kSessionFile));
  // The entry in the data folder is a directory, which is no error for a load: the search goes on
  // to the legacy file.
  DataFolders::put(folders_.legacy_file(kSessionFile), json::to_json(session()));
  EXPECT_EQ(outcome(read_saved_auth_session()), json::to_json(session()));
}

TEST_F(SavedDataTest, SavingChecksFirstAndAForgottenSessionIsCleared) {
  ASSERT_EQ(outcome(write_saved_auth_session(session())), "ok");
  // A copy of the good document, to show below that a rejected save leaves it byte for byte as it
  // was.
  const std::string before = test::read_file(folders_.data_file(kSessionFile));
  struct Row {
    const char* name;
    // A plain function pointer is enough because these lambdas capture nothing.
    void (*change)(SavedAuthSession&);
    std::string error;
  };
  // The rows with remembered set to false show that the checks run before the choice between
  // saving and clearing: a bad session is an error and does not clear the saved one. "ab" has 2
  // characters where 3 are needed, and the ideographic space U+3000 counts as blank.
  const Row rows[] = {
      {"blank token", [](auto& x) { x.auth_token = " \t"; }, "- Auth token must not be empty."},
      {"blank token, not remembered",
       [](auto& x) {
         x.auth_token = "";
         x.remembered = false;
       },
       "- Auth token must not be empty."},
      {"short name, not remembered",
       [](auto& x) {
         x.account.username = "ab";
         x.remembered = false;
       },
       "AUTH_USERNAME_INVALID_LENGTH Your username must contain between 3 and 16 characters."},
      {"blank sign-in time", [](auto& x) { x.logged_in_at = "\u3000"; },
       "- Login timestamp must not be empty."},
  };
  for (const Row& row : rows) {
    auto s = session();
    row.change(s);
    EXPECT_EQ(outcome(write_saved_auth_session(s)), row.error) << row.name;
    // This fails if a rejected session had been written, or had cleared the file.
    EXPECT_EQ(test::read_file(folders_.data_file(kSessionFile)), before) << row.name;
  }

  // With a file in both folders, the save below has to clear the two of them.
  DataFolders::put(folders_.legacy_file(kSessionFile), json::to_json(session()));
  auto forget = session();
  // Saving a valid session that is not to be remembered acts as a clear and reports "ok" like any
  // other save.
  forget.remembered = false;
  EXPECT_EQ(outcome(write_saved_auth_session(forget)), "ok");
  EXPECT_FALSE(std::filesystem::exists(folders_.data_file(kSessionFile)));
  EXPECT_FALSE(std::filesystem::exists(folders_.legacy_file(kSessionFile)));
  EXPECT_EQ(outcome(read_saved_auth_session()), "null");
}

TEST_F(SavedDataTest, RememberedLoginRules) {
  const std::pair<RememberedLoginCredentials, std::string> rows[] = {
      {{"demo", "   "}, "- Password must not be empty."},
      {{"demo", "ab"}, "ok"},
      {{"  demo  ", " with spaces "}, "ok"},
      {{"de", "password"},
       "AUTH_USERNAME_INVALID_LENGTH Your username must contain between 3 and 16 characters."},
      {{"d\u00e9mo", "password"},
       "AUTH_USERNAME_INVALID_FORMAT Your username may only contain letters, numbers, and "
       "underscores."},
  };
  for (const auto& [credentials, expected] : rows) {
    EXPECT_EQ(outcome(write_remembered_login(credentials)), expected) << credentials.username;
    if (expected == "ok") {
      // Compared with the credentials as given, so trimming done for the checks must not reach the
      // saved record.
      EXPECT_EQ(outcome(read_remembered_login()), json::to_json(credentials));
    }
  }
}

// A directory in place of the document, which a load skips, makes a clear fail. The data folder is
// cleared first and the legacy folder second, and the first failure ends the work, so the path in
// the message tells how far it got.
TEST_F(SavedDataTest, ClearFailuresNameThePathThatCouldNotBeDeleted) {
  // The data folder's entry cannot be deleted: the legacy file is left.
  std::filesystem::create_directories(folders_.data_file(kLoginFile));
  DataFolders::put(folders_.legacy_file(kLoginFile), "{}");
  EXPECT_EQ(outcome(clear_remembered_login()),
            "REMEMBERED_LOGIN_CLEAR_FAILED Failed to clear the remembered login file " +
                folders_.data_file(kLoginFile) + ": Is a directory");
  EXPECT_TRUE(std::filesystem::exists(folders_.legacy_file(kLoginFile)));

  // The legacy entry cannot be deleted: the data folder's file is already gone.
  DataFolders::put(folders_.data_file(kSessionFile), "{}");
  // The directory stands in the legacy folder this time, so the first deletion succeeds and the
  // second fails.
  std::filesystem::create_directories(folders_.legacy_file(kSessionFile));
  EXPECT_EQ(outcome(clear_saved_auth_session()),
            "SAVED_AUTH_SESSION_CLEAR_FAILED Failed to clear the saved auth session file " +
                folders_.legacy_file(kSessionFile) + ": Is a directory");
  EXPECT_FALSE(std::filesystem::exists(folders_.data_file(kSessionFile)));
  // The same failure when a forgotten session is saved.
  auto forget = session();
  forget.remembered = false;
  // The first 31 characters are exactly the error's code. The data file is already gone here, and
  // the legacy directory is still what cannot be deleted.
  EXPECT_EQ(outcome(write_saved_auth_session(forget)).substr(0, 31),
            "SAVED_AUTH_SESSION_CLEAR_FAILED");
}

TEST_F(SavedDataTest, SaveFailuresAndTheirMessages) {
  // A file where the data folder should be.
  DataFolders::put(folders_.data(), "not a folder");
  // The path exists but is a file, so the save fails while preparing the folder, before any
  // document is written.
  EXPECT_EQ(
      outcome(write_saved_auth_session(session())),
      "- Failed to create the launcher config directory " + folders_.data() + ": Not a directory");
  EXPECT_EQ(outcome(write_remembered_login(login())),
            "REMEMBERED_LOGIN_SAVE_FAILED Failed to create the remembered login directory " +
                folders_.data() + ": Not a directory");
  // The file has to go, or the directories below could not be created under the same path.
  std::filesystem::remove(folders_.data());

  // A folder of the document's name cannot be replaced.
  std::filesystem::create_directories(folders_.data_file(kSessionFile));
  std::filesystem::create_directories(folders_.data_file(kLoginFile));
  // Here the folder is fine and the failure comes from putting the document in place. The count
  // below expects just the two directories, so a failed save must also remove any temporary file
  // it made.
  EXPECT_EQ(outcome(write_saved_auth_session(session())),
            "- Failed to save the remembered auth session to " + folders_.data_file(kSessionFile) +
                ": Is a directory");
  EXPECT_EQ(outcome(write_remembered_login(login())),
            "REMEMBERED_LOGIN_SAVE_FAILED Failed to save remembered login credentials to " +
                folders_.data_file(kLoginFile) + ": Is a directory");
  // Nothing is left behind in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders_.data()), {}), 2);

  // A key that cannot be used.
  std::filesystem::remove_all(folders_.data());
  // This does nothing if the saves above already made the key folder; the mode is then set
  // outright, whatever the umask gave.
  std::filesystem::create_directories(folders_.keys());
  // With 0755 other users can read and enter the key folder, and that is enough for its key to be
  // refused.
  ASSERT_EQ(::chmod(folders_.keys().c_str(), 0755), 0);
  const std::string protect_failed =
      "- Windows could not protect the launcher secret on this machine.";
  // Both saves give the same text without a code, although other login save failures carry
  // REMEMBERED_LOGIN_SAVE_FAILED.
  EXPECT_EQ(outcome(write_saved_auth_session(session())), protect_failed);
  EXPECT_EQ(outcome(write_remembered_login(login())), protect_failed);
  // Protection comes before writing, so a failure leaves no document behind, and above all no
  // unprotected one.
  EXPECT_FALSE(std::filesystem::exists(folders_.data_file(kSessionFile)));
}

TEST_F(SavedDataTest, WithoutADataFolder) {
  // Has to stay alive to the end of the test, as the calls below all run without a data folder.
  DataFolders::NoDataFolder none;
  // With no folder there is nothing to load or delete, so loading and clearing succeed. Saving
  // cannot keep what it was given and reports an error.
  EXPECT_EQ(outcome(read_saved_auth_session()), "null");
  EXPECT_EQ(outcome(read_remembered_login()), "null");
  EXPECT_EQ(outcome(clear_saved_auth_session()), "ok");
  EXPECT_EQ(outcome(clear_remembered_login()), "ok");
  EXPECT_EQ(
      outcome(write_saved_auth_session(session())),
      "- LOCALAPPDATA is not available, so the launcher cannot persist the remembered session.");
  EXPECT_EQ(outcome(write_remembered_login(login())),
            "- LOCALAPPDATA is not available, so remembered login credentials cannot be saved.");
}

}  // namespace
}  // namespace pelmo::services
