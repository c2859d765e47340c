/*
 * Checks reading and writing of the update plan, its counters, repair actions and repair reasons,
 * and the stored document that wraps a plan with a schema text and a time. Tables of ReadCase rows
 * give an input and either the compact text or the error expected, and go to
 * test::expect_text_cases. kPlan is joined from the smaller strings above it, which must therefore
 * be declared first, and larger inputs are made by wrapping or editing it. The last tests use
 * sample_plan for round trips through the indented layout, for independent copies, and for walking
 * over the actions.
 */
#include "models/update_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/read_cases.h"

namespace pelmo {
namespace {

using test::ReadCase;

const std::string kPlanSummary =
    R"({"expectedFiles":3,"healthyFiles":2,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":1024})";
// The hash is in capitals here and in small letters in kManifest. Reading and writing must leave
// it as it came, because the same text is expected back.
const std::string kAction =
    R"({"path":"bin/game.exe","policy":"critical","reason":"hash_mismatch","expectedSize":1024,"expectedBlake3":"AB12","blobPath":"blobs/ab12","downloadUrl":"https://cdn.example/blobs/ab12"})";
const std::string kChannelState =
    R"({"channel":"live","maintenanceMode":false,"maintenanceMessage":null,"minimumLauncherVersion":null,"launcherDownloadUrl":null,"manifestAvailable":true,"manifest":null})";
const std::string kManifest =
    R"({"schemaVersion":"1","channel":"live","releaseVersion":"2.4.0","publishedAt":"2024-05-01T10:00:00Z","minimumLauncherVersion":null,"hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","excludedPaths":[],"repairIfMissingPaths":[],"releaseNotes":[],"files":[{"path":"bin/game.exe","size":1024,"blake3":"ab12","blobPath":"blobs/ab12","policy":"critical"}],"signature":{"algorithm":"ed25519","keyId":"k1","signature":"c2ln"}})";
// The members stand in the writer's order, so kPlan is also the expected output for inputs with
// other key orders. The edits further down search this text for exact pieces such as ,"canLaunch",
// so its spelling matters to them.
const std::string kPlan = R"({"channelState":)" + kChannelState + R"(,"manifest":)" + kManifest +
                          R"(,"summary":)" + kPlanSummary + R"(,"repairActions":[)" + kAction +
                          R"(],"hasPendingRepairs":true,"canLaunch":false})";

// The value is placed as raw JSON after 112 characters, so -1 ends at column 114 and 1.5 at column
// 115.
std::string summary_with_bytes(std::string_view value) {
  return R"({"expectedFiles":3,"healthyFiles":2,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":)" +
         std::string(value) + "}";
}

// The array form takes the counters in declared order, [3,2,1,0,0,1024], and needs all six. One
// fewer is reported as the length found, one more as trailing characters where the surplus element
// begins.
TEST(ClientUpdateSummaryOutput, Reads) {
  const std::vector<ReadCase> cases = {
      {"object", kPlanSummary, kPlanSummary},
      {"array form", "[3,2,1,0,0,1024]", kPlanSummary},
      {"an extra key",
       R"({"note":[1],"expectedFiles":3,"healthyFiles":2,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":1024})",
       kPlanSummary},
      {"largest count", summary_with_bytes("18446744073709551615"),
       summary_with_bytes("18446744073709551615")},
      {"negative count", summary_with_bytes("-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 114"},
      {"count with a fraction", summary_with_bytes("1.5"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 115"},
      {"missing counter",
       R"({"expectedFiles":3,"healthyFiles":2,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":0})",
       "missing field `bytesToDownload` at line 1 column 94"},
      {"counter twice", R"({"healthyFiles":2,"healthyFiles":2})",
       "duplicate field `healthyFiles` at line 1 column 32"},
      {"array of five", "[3,2,1,0,0]",
       "invalid length 5, expected struct ClientUpdateSummaryOutput with 6 elements at line 1 "
       "column "
       "11"},
      {"array of seven", "[3,2,1,0,0,1024,9]", "trailing characters at line 1 column 17"},
      {"neither object nor array", "null",
       "invalid type: null, expected struct ClientUpdateSummaryOutput at line 1 column 4"},
  };
  test::expect_text_cases<ClientUpdateSummaryOutput>(cases);
}

// All three arguments are raw JSON, so the words must bring their quotes. That makes room for the
// object form {"missing":null} as a reason. With the policy "required" and the reason "missing"
// the size starts at column 67, so -1 ends at 68 and 1.5 at 69.
std::string action_with(std::string_view policy, std::string_view reason, std::string_view size) {
  return R"({"path":"p","policy":)" + std::string(policy) + R"(,"reason":)" + std::string(reason) +
         R"(,"expectedSize":)" + std::string(size) +
         R"(,"expectedBlake3":"b","blobPath":"o","downloadUrl":"u"})";
}

// A policy or reason with a wrong capital fails at the end of its word, columns 31 and 50, before
// later members are read. The size follows the rule for counters: 1.0 is floating point and is
// refused although its value is whole.
TEST(ClientUpdateRepairActionOutput, Reads) {
  const std::vector<ReadCase> cases = {
      {"object", kAction, kAction},
      {"array form",
       R"(["bin/game.exe","critical","hash_mismatch",1024,"AB12","blobs/ab12","https://cdn.example/blobs/ab12"])",
       kAction},
      {"reason in its one-key object form",
       action_with(R"("optional")", R"({"missing":null})", "0"),
       action_with(R"("optional")", R"("missing")", "0")},
      {"largest size", action_with(R"("required")", R"("size_mismatch")", "18446744073709551615"),
       action_with(R"("required")", R"("size_mismatch")", "18446744073709551615")},
      {"negative size", action_with(R"("required")", R"("missing")", "-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 68"},
      {"size with a fraction", action_with(R"("required")", R"("missing")", "1.5"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 69"},
      {"size written as 1.0", action_with(R"("required")", R"("missing")", "1.0"),
       "invalid type: floating point `1`, expected u64 at line 1 column 69"},
      {"policy with a capital letter", action_with(R"("Required")", R"("missing")", "1"),
       "unknown variant `Required`, expected one of `required`, `optional`, `critical` at line 1 "
       "column 31"},
      {"reason with a capital letter", action_with(R"("required")", R"("Missing")", "1"),
       "unknown variant `Missing`, expected one of `missing`, `size_mismatch`, `hash_mismatch` at "
       "line 1 column 50"},
      {"download address missing",
       R"({"path":"p","policy":"required","reason":"missing","expectedSize":1,"expectedBlake3":"b","blobPath":"o"})",
       "missing field `downloadUrl` at line 1 column 104"},
      {"array of six", R"(["p","required","missing",1,"b","o"])",
       "invalid length 6, expected struct ClientUpdateRepairActionOutput with 7 elements at line 1 "
       "column 36"},
  };
  test::expect_text_cases<ClientUpdateRepairActionOutput>(cases);
}

// In the object form the word is checked before its value. {"gone":null} therefore fails at column
// 7, the closing quote of the key, and the null is not reached.
TEST(RepairReason, Reads) {
  const std::vector<ReadCase> cases = {
      {"missing", R"("missing")", R"("missing")"},
      {"size mismatch", R"("size_mismatch")", R"("size_mismatch")"},
      {"hash mismatch", R"("hash_mismatch")", R"("hash_mismatch")"},
      {"one-key object", R"({"missing":null})", R"("missing")"},
      {"capital letter", R"("Missing")",
       "unknown variant `Missing`, expected one of `missing`, `size_mismatch`, `hash_mismatch` at "
       "line 1 column 9"},
      {"one-key object of an unknown word", R"({"gone":null})",
       "unknown variant `gone`, expected one of `missing`, `size_mismatch`, `hash_mismatch` at "
       "line 1 column 7"},
  };
  test::expect_text_cases<RepairReason>(cases);
}

// The plan with its members in another order, one of them replaced.
std::string plan_with(std::string_view repair_actions, std::string_view tail) {
  // The two flags are not included, so each case supplies them through the tail or leaves them out
  // on purpose. The tail must be empty or begin with a comma, as it is placed directly after the
  // manifest.
  return R"({"summary":)" + kPlanSummary + R"(,"repairActions":)" + std::string(repair_actions) +
         R"(,"channelState":)" + kChannelState + R"(,"manifest":)" + kManifest + std::string(tail) +
         "}";
}

TEST(ClientUpdatePlanOutput, Reads) {
  // A failure deep inside is placed by its column in the whole text, not in the nested record: -2
  // in the manifest's file list ends at column 32. The reader does not compare the counters with
  // the actions either, so an empty list is accepted beside a summary that reports a missing file.
  const std::vector<ReadCase> cases = {
      {"object", kPlan, kPlan},
      {"any key order",
       plan_with("[" + kAction + "]", R"(,"canLaunch":false,"hasPendingRepairs":true)"), kPlan},
      {"an extra key",
       plan_with("[" + kAction + "]",
                 R"(,"canLaunch":false,"hasPendingRepairs":true,"later":{"x":1})"),
       kPlan},
      {"array form",
       "[" + kChannelState + "," + kManifest + "," + kPlanSummary + ",[" + kAction +
           "],true,false]",
       kPlan},
      {"no repair actions", plan_with("[]", R"(,"canLaunch":true,"hasPendingRepairs":false)"),
       R"({"channelState":)" + kChannelState + R"(,"manifest":)" + kManifest + R"(,"summary":)" +
           kPlanSummary + R"(,"repairActions":[],"hasPendingRepairs":false,"canLaunch":true})"},
      {"can launch missing", plan_with("[]", R"(,"hasPendingRepairs":false)"),
       "missing field `canLaunch` at line 1 column 801"},
      {"summary twice", plan_with("[]", R"(,"summary":)" + kPlanSummary),
       "duplicate field `summary` at line 1 column 784"},
      {"repair actions null", plan_with("null", ""),
       "invalid type: null, expected a sequence at line 1 column 149"},
      {"flag as text", R"({"canLaunch":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {"a failure inside the manifest", R"({"manifest":{"files":[{"size":-2}]}})",
       "invalid value: integer `-2`, expected u64 at line 1 column 32"},
      {"array of five", "[" + kChannelState + "," + kManifest + "," + kPlanSummary + ",[],true]",
       "invalid length 5, expected struct ClientUpdatePlanOutput with 6 elements at line 1 column "
       "728"},
  };
  test::expect_text_cases<ClientUpdatePlanOutput>(cases);
}

// The time comes without quotes, which are added here, while the plan is raw JSON. The part before
// the time's opening quote is 69 characters long, so "2025-03-01" ends at column 81, where the
// date without a time of day fails.
std::string document_with(std::string_view prepared_at, std::string_view plan) {
  return R"({"schemaVersion":"pelmo-ruvo-prepared-client-update.v1","preparedAt":")" +
         std::string(prepared_at) + R"(","plan":)" + std::string(plan) + "}";
}

TEST(PersistedPreparedClientUpdateDocument, Reads) {
  const std::string document = document_with("2025-03-01T08:00:00Z", kPlan);
  std::string without_download_url = kPlan;
  // Cuts the member together with the comma before it. It is the last key of the action, so the
  // object stays well formed and only the missing key can fail.
  without_download_url.replace(
      without_download_url.find(R"(,"downloadUrl")"),
      std::string(R"(,"downloadUrl":"https://cdn.example/blobs/ab12")").size(), "");
  std::string channel_null = kPlan;
  // The piece "channel":"live" is 16 characters long and occurs in both the channel state and the
  // manifest. The search finds the first, in the channel state, which is why the null is reported
  // at column 130.
  channel_null.replace(channel_null.find(R"("channel":"live")"), 16, R"("channel":null)");
  std::string with_later_keys = kPlan;
  // Swaps an optional member, 26 characters with its comma, for an unknown one. The message then
  // reads as none, the same as the null it replaces, so the unchanged document is still the
  // expected output.
  with_later_keys.replace(with_later_keys.find(R"("maintenanceMessage":null,)"), 26,
                          R"("addedLater":[{}],)");
  // A length of 0 replaces nothing, so this inserts an unknown key in front of the hash inside the
  // repair action.
  with_later_keys.replace(with_later_keys.find(R"("expectedBlake3")"), 0, R"("mirror":"x",)");
  // The schema text is read as it stands and not compared with the current one: " old " passes and
  // keeps its blanks. For the plan without canLaunch, the text is cut before that last member and
  // a brace is added to close the plan again; document_with then closes the outer object.
  const std::vector<ReadCase> cases = {
      {"object", document, document},
      {"array form",
       R"(["pelmo-ruvo-prepared-client-update.v1","2025-03-01T08:00:00Z",)" + kPlan + "]",
       document},
      {"blank separator and an offset", document_with("2025-03-01 10:00:00+02:00", kPlan),
       document},
      {"any schema text",
       R"({"schemaVersion":" old ","preparedAt":"2025-03-01T08:00:00Z","plan":)" + kPlan + "}",
       R"({"schemaVersion":" old ","preparedAt":"2025-03-01T08:00:00Z","plan":)" + kPlan + "}"},
      {"keys a later writer adds", document_with("2025-03-01T08:00:00Z", with_later_keys),
       document},
      {"date without a time of day", document_with("2025-03-01", kPlan),
       "input is not enough for unique date and time at line 1 column 81"},
      {"plan without canLaunch",
       document_with("2025-03-01T08:00:00Z", kPlan.substr(0, kPlan.find(R"(,"canLaunch")")) + "}"),
       "missing field `canLaunch` at line 1 column 1082"},
      {"repair action without its download address",
       document_with("2025-03-01T08:00:00Z", without_download_url),
       "missing field `downloadUrl` at line 1 column 1008"},
      {"channel null", document_with("2025-03-01T08:00:00Z", channel_null),
       "invalid type: null, expected a string at line 1 column 130"},
      {"array of two", R"(["pelmo-ruvo-prepared-client-update.v1","2025-03-01T08:00:00Z"])",
       "invalid length 2, expected struct PersistedPreparedClientUpdateDocument with 3 elements at "
       "line 1 column 63"},
      {"array of four",
       R"(["pelmo-ruvo-prepared-client-update.v1","2025-03-01T08:00:00Z",)" + kPlan + ",0]",
       "trailing characters at line 1 column 1066"},
      {"a second document after it", document + "\n" + document,
       "trailing characters at line 2 column 1"},
  };
  test::expect_text_cases<PersistedPreparedClientUpdateDocument>(cases);
}

ClientUpdatePlanOutput sample_plan() {
  auto plan = json::from_text<ClientUpdatePlanOutput>(kPlan);
  // An ASSERT macro returns without a value and so cannot be used in a function that returns one.
  // A failure is recorded here, but the lines below still dereference the plan, so kPlan has to be
  // readable.
  EXPECT_TRUE(plan) << plan.error();
  plan->channel_state.maintenance_message = "Back at 10:00";
  // Fills the optional summary that kPlan has as null. The values go by position, with the time as
  // a nested pair and the signature as its three texts.
  plan->channel_state.manifest = UpdateManifestSummaryOutput{
      "1", "2.4.0", {1714550400, 0}, 1, 1024, 1, {"Fixes"}, {"ed25519", "k1", "c2ln"}};
  plan->manifest.minimum_launcher_version = "1.2.0";
  // Adds a second action after the one from kPlan, so that order can be checked. The counters are
  // left as they were, as the tests using this plan do not relate them to the list.
  plan->repair_actions.push_back({"data/a.pak", ClientFilePolicy::kOptional, RepairReason::kMissing,
                                  7, "cd", "blobs/cd", "https://cdn.example/blobs/cd"});
  return *plan;
}

// The page's view of the counters: six keys, no white space.
TEST(ClientUpdateSummaryOutput, WritesCompact) {
  ClientUpdateSummaryOutput summary{3, 2, 1, 0, 0, 1024};
  EXPECT_EQ(
      json::to_json(summary),
      R"({"expectedFiles":3,"healthyFiles":2,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":1024})");
}

TEST(ClientUpdatePlanOutput, IndentedFormReadsBackEqual) {
  ClientUpdatePlanOutput plan = sample_plan();
  // The order matters: clearing the actions changes the shared plan for good, so the filled list
  // has to be tried first. The second pass checks that an empty list stays on one line and reads
  // back as empty.
  for (bool with_actions : {true, false}) {
    if (!with_actions) plan.repair_actions.clear();
    std::string indented = json::to_json_indented(plan);
    EXPECT_NE(indented.find("\n  \"channelState\": {\n    \"channel\": \"live\","),
              std::string::npos);
    if (!with_actions) {
      EXPECT_NE(indented.find("\n  \"repairActions\": [],\n"), std::string::npos);
    }
    auto read = json::from_text<ClientUpdatePlanOutput>(indented);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, plan);
  }
}

TEST(PersistedPreparedClientUpdateDocument, IndentedFormReadsBackEqual) {
  // The pair holds seconds and nanoseconds: 1740816000 and 123000000 must be written as
  // 2025-03-01T08:00:00.123Z. The schema text comes from the constant and is compared with the
  // literal below, so changing one without the other fails the test.
  PersistedPreparedClientUpdateDocument document{
      std::string(kPreparedClientUpdateSchemaVersion), {1740816000, 123000000}, sample_plan()};
  std::string text = json::to_json_indented(document);
  const std::string head =
      "{\n  \"schemaVersion\": \"pelmo-ruvo-prepared-client-update.v1\",\n  \"preparedAt\": "
      "\"2025-03-01T08:00:00.123Z\",\n  \"plan\": {\n    \"channelState\": {\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The text ends with the closing brace and no line feed after it.
  EXPECT_EQ(text.back(), '}');
  auto read = json::from_text<PersistedPreparedClientUpdateDocument>(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, document);
}

TEST(ClientUpdatePlanCopies, AreIndependentOfTheirSource) {
  // The copy is made through the optional, so it covers the nested lists and the optional summary
  // within the plan. Each part changed in the source is then looked up in the copy, where its
  // first value must still stand.
  std::optional<ClientUpdatePlanOutput> plan = sample_plan();
  const std::optional<ClientUpdatePlanOutput> copy = plan;
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, *plan);
  plan->repair_actions[0].download_url = "changed";
  plan->manifest.files.clear();
  plan->channel_state.manifest->release_notes.clear();
  EXPECT_EQ(copy->repair_actions[0].download_url, "https://cdn.example/blobs/ab12");
  EXPECT_EQ(copy->manifest.files.size(), 1u);
  EXPECT_EQ(copy->channel_state.manifest->release_notes.size(), 1u);
}

TEST(ClientUpdatePlanCopies, WalkOverRepairActionsInOrder) {
  const ClientUpdatePlanOutput plan = sample_plan();
  // The span only refers to the actions, so the plan must outlive it. The loop passes the same
  // span on each turn and ends only because copy_repair_action moves it past the action it
  // returned. With two actions that makes two results and then none.
  std::span<const ClientUpdateRepairActionOutput> rest = plan.repair_actions;
  std::vector<std::string> paths;
  while (auto action = copy_repair_action(rest)) paths.push_back(action->path);
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/game.exe", "data/a.pak"}));
  // Asking again once the span is used up must give none once more, so a caller may repeat the
  // call after the end.
  EXPECT_FALSE(copy_repair_action(rest));
}

}  // namespace
}  // namespace pelmo
