/*
 * Pins down the JSON that the update inputs accept and the update outputs produce. The input tests
 * run tables of cases through shared helpers: one helper reads a JSON value and the other reads
 * raw text, where an error also names the line and column. The output tests fill a struct in
 * memory and compare its compact JSON as a string, so key order, nulls and escapes count as much
 * as the values. The last test ties the phase enumerators to the words those outputs carry.
 */
#include "models/update_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/read_cases.h"

namespace pelmo {
namespace {

using test::ReadCase;

TEST(PrepareClientUpdateInput, ReadsTheCommandArgument) {
  // A row holds a label, the input, and either the object as written back or the error text. An
  // array is read by position, so ["/games/ruvo"] comes back as an object with that folder. The
  // spaces around " /games/ruvo " survive because the reader does not trim. A repeated key is an
  // error only if the struct knows it: two "extra" keys are skipped, two folder keys are refused.
  const std::vector<ReadCase> cases = {
      {"object", R"({"gameWorkingDirectory":"C:\\Games\\Ruvo"})",
       R"({"gameWorkingDirectory":"C:\\Games\\Ruvo"})"},
      {"an extra key", R"({"gameWorkingDirectory":" /games/ruvo ","extra":[1]})",
       R"({"gameWorkingDirectory":" /games/ruvo "})"},
      {"array of one", R"(["/games/ruvo"])", R"({"gameWorkingDirectory":"/games/ruvo"})"},
      {"folder missing", R"({"folder":"/games/ruvo"})", "missing field `gameWorkingDirectory`"},
      {"folder null", R"({"gameWorkingDirectory":null})", "invalid type: null, expected a string"},
      {"folder twice", R"({"gameWorkingDirectory":"a","gameWorkingDirectory":"b"})",
       "duplicate field `gameWorkingDirectory`"},
      {"an extra key twice", R"({"extra":1,"gameWorkingDirectory":"a","extra":2})",
       R"({"gameWorkingDirectory":"a"})"},
      {"empty array", "[]",
       "invalid length 0, expected struct PrepareClientUpdateInput with 1 element"},
      {"array of two", R"(["/a","/b"])", "invalid length 2, expected fewer elements in array"},
      {"text", R"("/games/ruvo")",
       "invalid type: string \"/games/ruvo\", expected struct PrepareClientUpdateInput"},
  };
  test::expect_value_cases<PrepareClientUpdateInput>(cases);
}

TEST(PrepareClientUpdateInput, ReadsText) {
  // The column shows where reading stopped. In the duplicate row the first member ends at column
  // 28, the comma is 29 and the second key fills 30 to 51, so the error comes at the key's closing
  // quote, before its value is read. Equal values therefore make no difference. In "[]" the
  // closing bracket is column 2.
  const std::vector<ReadCase> cases = {
      {"object", R"({"gameWorkingDirectory":"/g"})", R"({"gameWorkingDirectory":"/g"})"},
      {"key twice", R"({"gameWorkingDirectory":"/g","gameWorkingDirectory":"/g"})",
       "duplicate field `gameWorkingDirectory` at line 1 column 51"},
      {"empty array", "[]",
       "invalid length 0, expected struct PrepareClientUpdateInput with 1 element at line 1 column "
       "2"},
  };
  test::expect_text_cases<PrepareClientUpdateInput>(cases);
}

TEST(ApplyClientUpdateInput, ReadsTheCommandArgument) {
  // An absent optional member and a null one both read as no value and are written back as null,
  // so this one string serves as input and as expected output.
  const std::string folder_only =
      R"({"gameWorkingDirectory":"/g","maxParallelDownloads":null,"forceFullRepair":null})";
  // In an object only the folder is required, but an array must hold all three places, with null
  // where an option is not given. The largest count is 2^32 - 1 = 4294967295; one more is refused
  // instead of wrapping to 0. A whole number out of range is an invalid value, while 2.5 is an
  // invalid type.
  const std::vector<ReadCase> cases = {
      {"what the page sends",
       R"({"gameWorkingDirectory":"/g","maxParallelDownloads":4,"forceFullRepair":false})",
       R"({"gameWorkingDirectory":"/g","maxParallelDownloads":4,"forceFullRepair":false})"},
      {"folder only", R"({"gameWorkingDirectory":"/g"})", folder_only},
      {"optional members null", folder_only, folder_only},
      // The reader applies no bound; the updater raises 0 to 1.
      {"no downloads at a time", R"({"gameWorkingDirectory":"/g","maxParallelDownloads":0})",
       R"({"gameWorkingDirectory":"/g","maxParallelDownloads":0,"forceFullRepair":null})"},
      {"largest count", R"({"gameWorkingDirectory":"/g","maxParallelDownloads":4294967295})",
       R"({"gameWorkingDirectory":"/g","maxParallelDownloads":4294967295,"forceFullRepair":null})"},
      {"count past u32", R"({"gameWorkingDirectory":"/g","maxParallelDownloads":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative count", R"({"gameWorkingDirectory":"/g","maxParallelDownloads":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"count with a fraction", R"({"gameWorkingDirectory":"/g","maxParallelDownloads":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {"full repair as text", R"({"gameWorkingDirectory":"/g","forceFullRepair":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"folder missing", R"({"forceFullRepair":true})", "missing field `gameWorkingDirectory`"},
      {"folder as a number", R"({"gameWorkingDirectory":7})",
       "invalid type: integer `7`, expected a string"},
      {"array of three", R"(["/g",8,true])",
       R"({"gameWorkingDirectory":"/g","maxParallelDownloads":8,"forceFullRepair":true})"},
      {"array of three with nulls", R"(["/g",null,null])", folder_only},
      {"array of one", R"(["/g"])",
       "invalid length 1, expected struct ApplyClientUpdateInput with 3 elements"},
      {"array of four", R"(["/g",1,true,0])", "invalid length 4, expected fewer elements in array"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct ApplyClientUpdateInput"},
  };
  test::expect_value_cases<ApplyClientUpdateInput>(cases);
}

TEST(ApplyClientUpdateInput, ReadsText) {
  const std::vector<ReadCase> cases = {
      {"object", "{\n  \"gameWorkingDirectory\": \"/g\",\n  \"maxParallelDownloads\": 2.5\n}",
       "invalid type: floating point `2.5`, expected u32 at line 3 column 29"},
      {"array of two", R"(["/g",4])",
       "invalid length 2, expected struct ApplyClientUpdateInput with 3 elements at line 1 column "
       "8"},
  };
  test::expect_text_cases<ApplyClientUpdateInput>(cases);
}

TEST(ApplyClientUpdateOutput, WritesCompact) {
  // The members are filled by position, so reordering them in the struct changes which value lands
  // under which key. The last braces are the six summary counts, in the order of the summary keys
  // below.
  ApplyClientUpdateOutput result{
      "2.4.0", 2, 2048, {"bin/game.exe", "data/\"a\".pak"}, true, {3, 3, 0, 0, 0, 0}};
  EXPECT_EQ(
      json::to_json(result),
      R"({"releaseVersion":"2.4.0","updatedFiles":2,"downloadedBytes":2048,"updatedPaths":["bin/game.exe","data/\"a\".pak"],"canLaunch":true,"summary":{"expectedFiles":3,"healthyFiles":3,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":0}})");
  // A run that changed nothing must still write the key, with an empty array and not null.
  result.updated_paths.clear();
  EXPECT_NE(json::to_json(result).find(R"("updatedPaths":[],)"), std::string::npos);
}

TEST(ClientUpdateProgressOutput, WritesEveryKeyCompact) {
  // Before any run: what get_client_update_progress answers.
  EXPECT_EQ(
      json::to_json(ClientUpdateProgressOutput{}),
      R"({"isActive":false,"phase":"idle","currentFilePath":null,"totalFiles":0,"repairedFiles":0,"processedFiles":0,"totalDownloadBytes":0,"downloadedBytes":0,"etaSeconds":null,"elapsedSeconds":0,"message":null})");

  // The counterpart of the defaults above: the optional members now hold values, and the numbers
  // all differ, so two swapped keys would show. 1 << 20 is written as 1048576, and the single
  // backslash in the path comes out doubled in the JSON.
  ClientUpdateProgressOutput progress;
  progress.is_active = true;
  progress.phase = ClientUpdatePhase::kDownloading;
  progress.current_file_path = "bin\\game.exe";
  progress.total_files = 10;
  progress.repaired_files = 1;
  progress.processed_files = 4;
  progress.total_download_bytes = 1 << 20;
  progress.downloaded_bytes = 4096;
  progress.eta_seconds = 12;
  progress.elapsed_seconds = 3;
  progress.message = "Retrying 'bin\\game.exe' (2/4).";
  EXPECT_EQ(
      json::to_json(progress),
      R"({"isActive":true,"phase":"downloading","currentFilePath":"bin\\game.exe","totalFiles":10,"repairedFiles":1,"processedFiles":4,"totalDownloadBytes":1048576,"downloadedBytes":4096,"etaSeconds":12,"elapsedSeconds":3,"message":"Retrying 'bin\\game.exe' (2/4)."})");
}

TEST(LauncherUpdateProgressOutput, WritesEveryKeyCompact) {
  EXPECT_EQ(
      json::to_json(LauncherUpdateProgressOutput{}),
      R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
  // Filled by position like the output above; the message now appears as a quoted string where the
  // default wrote null.
  LauncherUpdateProgressOutput progress{true, LauncherUpdatePhase::kInstalling, 900, 900,
                                        "Download complete. Starting the launcher installer."};
  EXPECT_EQ(
      json::to_json(progress),
      R"({"isActive":true,"phase":"installing","totalDownloadBytes":900,"downloadedBytes":900,"message":"Download complete. Starting the launcher installer."})");
}

TEST(UpdatePhases, AreWrittenAsTheirWords) {
  // Readers of the JSON see these words, so changing one breaks them even though the C++ still
  // compiles. A phase added to the enum is not checked until it gets a row here.
  const std::vector<std::pair<ClientUpdatePhase, std::string_view>> client = {
      {ClientUpdatePhase::kIdle, "idle"},
      {ClientUpdatePhase::kPreparing, "preparing"},
      {ClientUpdatePhase::kDownloading, "downloading"},
      {ClientUpdatePhase::kApplying, "applying"},
      {ClientUpdatePhase::kVerifying, "verifying"},
      {ClientUpdatePhase::kCompleted, "completed"},
      {ClientUpdatePhase::kFailed, "failed"},
  };
  for (const auto& [phase, word] : client) EXPECT_EQ(json::enum_word(phase), word);
  const std::vector<std::pair<LauncherUpdatePhase, std::string_view>> launcher = {
      {LauncherUpdatePhase::kIdle, "idle"},
      {LauncherUpdatePhase::kDownloading, "downloading"},
      {LauncherUpdatePhase::kInstalling, "installing"},
      {LauncherUpdatePhase::kRestarting, "restarting"},
      {LauncherUpdatePhase::kFailed, "failed"},
  };
  for (const auto& [phase, word] : launcher) EXPECT_EQ(json::enum_word(phase), word);
}

}  // namespace
}  // namespace pelmo
