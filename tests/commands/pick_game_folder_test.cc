// The game folder command with the scripted picker: which start folder the
// dialog is given, and what the page gets for each way the dialog ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/game_folder_picker.h"
#include "platform/scripted_folder_picker.h"
#include "support/async.h"
#include "support/data_folders.h"

namespace pelmo::commands {
namespace {

using platform::ScriptedFolderPicker;
using PickerMode = ScriptedFolderPicker::Mode;

// Flattens a result into one string so the tables below can compare it. An error becomes its code,
// or "-" when it has none, then a space and the message. A folder comes back in double quotes and
// no folder as the bare word null, so a folder named null could not be mistaken for a cancelled
// dialog.
std::string outcome(const Result<std::optional<std::string>>& r) {
  if (!r) return r.error().code.value_or("-") + " " + r.error().message;
  return *r ? "\"" + **r + "\"" : "null";
}

class PickGameFolderTest : public ::testing::Test {
 protected:
  // The installed picker outlives the fixture object, so it is removed here, or the next test
  // would start with this one's scripted answers.
  void TearDown() override { platform::set_folder_picker(nullptr); }

  // Installs a fresh picker in place of the previous one and hands back the same object, so a test
  // can read the requests it recorded.
  std::shared_ptr<ScriptedFolderPicker> use(PickerMode mode, std::string chosen = {}) {
    auto picker = std::make_shared<ScriptedFolderPicker>(mode, std::move(chosen));
    platform::set_folder_picker(picker);
    return picker;
  }

  std::string pick(std::optional<std::string> current) {
    return outcome(test::run_coroutine(pick_game_working_directory(std::move(current))));
  }

  test::TempDir dir_;
};

TEST_F(PickGameFolderTest, TheDialogStartsInTheCurrentFolderOnlyWhenThereIsOne) {
  test::DataFolders::put(dir_.file("a-file"), "x");
  std::filesystem::create_symlink(dir_.path(), dir_.file("link-to-folder"));
  // The echoing picker answers with the start folder it was given, so null here means the dialog
  // got none. Surrounding blanks are trimmed, a lone ideographic space (U+3000) counts as blank,
  // and a link to a folder is passed on under its own path, not its target's.
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, "null"},
      {"", "null"},
      {" \t\u3000", "null"},
      {"  " + dir_.path() + "  ", "\"" + dir_.path() + "\""},
      {dir_.file("link-to-folder"), "\"" + dir_.file("link-to-folder") + "\""},
      {dir_.file("a-file"), "null"},
      {dir_.file("missing"), "null"},
  };
  auto picker = use(PickerMode::kEchoStart);
  for (const auto& [current, expected] : rows)
    EXPECT_EQ(pick(current), expected) << current.value_or("(null)");
  // One request for each row shows that an unusable current folder still opens the dialog, only
  // without a start folder.
  ASSERT_EQ(picker->requests().size(), std::size(rows));
  for (const auto& request : picker->requests())
    EXPECT_EQ(request.title, "Select the RUVO installation folder.");
}

TEST_F(PickGameFolderTest, WhatThePageGetsForEachAnswer) {
  const std::string failed =
      "FOLDER_PICKER_FAILED The launcher could not open the folder picker. Please enter your game "
      "folder manually.";
  struct Row {
    PickerMode mode;
    std::string chosen;
    std::string expected;
  };
  // The chosen path is trimmed too, and one that is all blanks ends like a cancel. The byte 0xFF,
  // which is not valid UTF-8, reaches the page as U+FFFD.
  const Row rows[] = {
      {PickerMode::kChoose, "/games/ruvo", "\"/games/ruvo\""},
      {PickerMode::kChoose, "  /games/ruvo \n", "\"/games/ruvo\""},
      {PickerMode::kChoose,
       "/games/r\xff"
       "uvo",
       "\"/games/r\uFFFDuvo\""},
      {PickerMode::kChoose, "   ", "null"},
      {PickerMode::kCancel, "", "null"},
      {PickerMode::kFail, "", failed},
  };
  for (const Row& row : rows) {
    use(row.mode, row.chosen);
    EXPECT_EQ(pick(dir_.path()), row.expected) << row.chosen;
  }
  // Having no picker at all gives the page the same error as a dialog that fails.
  platform::set_folder_picker(nullptr);
  EXPECT_EQ(pick(std::nullopt), failed);
}

TEST_F(PickGameFolderTest, TheStandInReadsItsAnswerFromTheEnvironment) {
  const std::pair<const char*, std::string> rows[] = {
      {"cancel", "null"},
      {"fail", "FOLDER_PICKER_FAILED"},
      {"start", "\"" + dir_.path() + "\""},
      {"/chosen/folder", "\"/chosen/folder\""},
  };
  for (const auto& [value, expected] : rows) {
    test::ScopedEnv env("PELMO_TEST_FOLDER_PICK", value);
    platform::set_folder_picker(ScriptedFolderPicker::from_environment());
    // Only as many characters as the row expects are compared, so the "fail" row can name the code
    // and leave out the message.
    EXPECT_EQ(pick(dir_.path()).substr(0, expected.size()), expected) << value;
  }
  test::ScopedEnv unset("PELMO_TEST_FOLDER_PICK", std::nullopt);
  EXPECT_EQ(ScriptedFolderPicker::from_environment(), nullptr);
}

// The windowed program scripts only the dialogs whose variable is set; the
// other kind still reaches its real dialog.
TEST_F(PickGameFolderTest, AnUnscriptedKindOfDialogGoesToTheFallback) {
  test::ScopedEnv folder("PELMO_TEST_FOLDER_PICK", "/scripted/folder");
  test::ScopedEnv file("PELMO_TEST_FILE_PICK", std::nullopt);
  auto real = std::make_shared<ScriptedFolderPicker>(PickerMode::kChoose, "/real/answer");
  auto picker = ScriptedFolderPicker::from_environment(real);
  ASSERT_NE(picker, nullptr);
  platform::set_folder_picker(picker);
  EXPECT_EQ(pick(std::nullopt), "\"/scripted/folder\"");
  std::optional<std::string> chosen;
  picker->pick_file({"Select", "Image files", {"png"}, std::nullopt},
                    [&](platform::FilePickOutcome o) {
                      // A failed outcome leaves chosen empty, so the comparison below fails
                      // instead of reading a missing value.
                      if (o) chosen = *o;
                    });
  EXPECT_EQ(chosen, "/real/answer");
  // The scripted folder answer must not have touched the real picker, which sees the file request
  // alone.
  EXPECT_TRUE(real->requests().empty());
  EXPECT_EQ(real->file_requests().size(), 1u);
}

}  // namespace
}  // namespace pelmo::commands
