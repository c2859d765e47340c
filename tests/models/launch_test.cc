// Launch session records: the page's launch payloads, the service's launch
// replies and the launcher's replies to the page.
#include "models/launch.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Pins the JSON form of the launch records: what the readers accept or refuse, and the exact text
// the writers give. The constants here bind a record type to its reader, kLaunchCases names them
// row by row, and one test runs the table. Page payloads are read from a parsed value, whose
// errors carry no position; service replies are read from text and report line and column, with
// HeartbeatResponse read both ways. The other tests build records by hand to check status words,
// the policy member kept from the page, and written requests and outputs.
constexpr auto kStart = read_as<StartSessionInput>;
// Only gameWorkingDirectory is required; the other members take defaults when absent, but an
// explicit null for language or rich presence is refused. An array may be cut short in the same
// way, so one element is enough, while an empty array fails because the folder has no default.
constexpr auto kGame = read_as<LaunchGameInput>;
// A missing status key and a null status both read as none, yet the array form needs all three
// positions: two elements are refused as length 2. A nullable member is therefore not
// automatically one that may be cut from the end of an array.
constexpr auto kBeat = read_as<HeartbeatInput>;
// The reply keeps its service names when written, but the policy nested in it comes out in camel
// case. A missing policy is noticed only when the object ends, so the error points at the closing
// brace: that input is 84 characters long and the column is 84.
constexpr auto kStartReply = read_as<LaunchStartResponse>;
// Reads service names and writes page names, so its own output cannot be read back. An array may
// have five or six elements because the protection member, the last one, is optional; with seven,
// reading stops at the extra 1 in column 34. Type and range errors are raised as soon as the
// member is read, before missing members are looked for, so the short inputs with -1 or 1.5 need
// no other members.
constexpr auto kPolicy = read_as<SessionPolicy>;
// Here message is required, whereas the heartbeat reply skips the same key as unknown.
constexpr auto kValidateReply = read_as<LaunchValidateResponse>;
// A status may be a plain word or an object with the word as its single key and null as its value;
// both are written back as the plain word. Letter case must match. Several inputs run through both
// sources because the messages can differ in more than the position: two keys give "expected
// value" from text, but a complaint about a map with a single key from a value.
constexpr auto kBeatReply = read_as<HeartbeatResponse>;

// Shared by the object with only the folder and the array of one, so both forms must fill in the
// same defaults. Rich presence is the one flag that defaults to true.
constexpr std::string_view kGameDefaults =
    R"({"gameWorkingDirectory":"C:\\Games","language":"","clientArchitecture":"","windows10MouseFixEnabled":false,"discordRichPresenceEnabled":true,"developerModeEnabled":false})";
// The expected output of four policy cases and the input of one that must fail. It has no
// protection member, even for the array whose sixth element is {"mode":"strict"}, so a leak into
// the written form breaks the comparison.
constexpr std::string_view kPolicyPage =
    R"({"name":"standard","heartbeatIntervalSeconds":30,"sessionTtlSeconds":3600,"allowedDllStatuses":["ok","degraded"],"requireLauncher":true})";

// A row holds the case name, the reader, the source form, the input and the expected result: the
// record written back as JSON, or "error: " and the message. Success is thus judged through the
// writer too, as when an expiry of 10:00 at +02:00 comes back as 08:00:00Z. The messages include
// struct names, element counts and columns, so renaming a record, adding a member or editing an
// input means updating the rows that quote them.
const test::RecordCase kLaunchCases[] = {
    // ---- StartSessionInput ----
    {"session start with an account", kStart, From::kValue,
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","authToken":"tok","accountUsername":"neo"})",
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","authToken":"tok","accountUsername":"neo"})"},
    {"token null and name absent both read as none", kStart, From::kValue,
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","authToken":null})",
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","authToken":null,"accountUsername":null})"},
    {"session start array of six with nulls", kStart, From::kValue,
     R"(["u1","0.9.9","1.2","d1",null,null])",
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2","deviceId":"d1","authToken":null,"accountUsername":null})"},
    {"session start array of four", kStart, From::kValue, R"(["u1","0.9.9","1.2","d1"])",
     "error: invalid length 4, expected struct StartSessionInput with 6 elements"},
    {"session start without the device", kStart, From::kValue,
     R"({"userId":"u1","launcherVersion":"0.9.9","gameVersion":"1.2"})",
     "error: missing field `deviceId`"},

    // ---- LaunchGameInput ----
    {"game start with only the folder", kGame, From::kValue,
     R"({"gameWorkingDirectory":"C:\\Games"})", kGameDefaults},
    {"game start with every option", kGame, From::kValue,
     R"({"gameWorkingDirectory":"D:\\R","language":"fr","clientArchitecture":"x86","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":true})",
     R"({"gameWorkingDirectory":"D:\\R","language":"fr","clientArchitecture":"x86","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":false,"developerModeEnabled":true})"},
    {"rich presence null is refused", kGame, From::kValue,
     R"({"gameWorkingDirectory":"C:\\Games","discordRichPresenceEnabled":null})",
     "error: invalid type: null, expected a boolean"},
    {"language null is refused", kGame, From::kValue,
     R"({"gameWorkingDirectory":"C:\\Games","language":null})",
     "error: invalid type: null, expected a string"},
    {"game start without the folder", kGame, From::kValue, R"({"language":"en"})",
     "error: missing field `gameWorkingDirectory`"},
    {"game start array of one takes every default", kGame, From::kValue, R"(["C:\\Games"])",
     kGameDefaults},
    {"game start array that stops after the mouse fix", kGame, From::kValue,
     R"(["C:\\Games","de","x64",true])",
     R"({"gameWorkingDirectory":"C:\\Games","language":"de","clientArchitecture":"x64","windows10MouseFixEnabled":true,"discordRichPresenceEnabled":true,"developerModeEnabled":false})"},
    {"game start empty array", kGame, From::kValue, "[]",
     "error: invalid length 0, expected struct LaunchGameInput with 6 elements"},
    {"game start array of seven", kGame, From::kValue, R"(["C:\\Games","","",false,true,false,1])",
     "error: invalid length 7, expected fewer elements in array"},

    // ---- HeartbeatInput ----
    {"heartbeat without status", kBeat, From::kValue, R"({"launchSessionId":"ls","traceId":"tr"})",
     R"({"launchSessionId":"ls","traceId":"tr","status":null})"},
    {"heartbeat array with status null", kBeat, From::kValue, R"(["ls","tr",null])",
     R"({"launchSessionId":"ls","traceId":"tr","status":null})"},
    {"heartbeat array of two", kBeat, From::kValue, R"(["ls","tr"])",
     "error: invalid length 2, expected struct HeartbeatInput with 3 elements"},

    // ---- LaunchStartResponse and SessionPolicy ----
    {"launch start reply", kStartReply, From::kText,
     R"({"launch_session_id":"ls-1","launch_token":"lt","expires_at":"2030-01-01T10:00:00+02:00","policy":{"name":"standard","heartbeat_interval_seconds":30,"session_ttl_seconds":3600,"allowed_dll_statuses":["ok","degraded"],"require_launcher":true,"protection":{"mode":"strict"}},"server":"eu-1"})",
     R"({"launch_session_id":"ls-1","launch_token":"lt","expires_at":"2030-01-01T08:00:00Z","policy":{"name":"standard","heartbeatIntervalSeconds":30,"sessionTtlSeconds":3600,"allowedDllStatuses":["ok","degraded"],"requireLauncher":true}})"},
    {"launch start reply without policy", kStartReply, From::kText,
     R"({"launch_session_id":"ls-1","launch_token":"lt","expires_at":"2030-01-01T08:00:00Z"})",
     "error: missing field `policy` at line 1 column 84"},
    {"policy without require_launcher", kStartReply, From::kText,
     R"({"launch_session_id":"ls","launch_token":"lt","expires_at":"2030-01-01T08:00:00Z","policy":{"name":"n","heartbeat_interval_seconds":30,"session_ttl_seconds":60,"allowed_dll_statuses":[]}})",
     "error: missing field `require_launcher` at line 1 column 186"},
    {"policy with every member but the protection member", kPolicy, From::kText,
     R"({"name":"standard","heartbeat_interval_seconds":30,"session_ttl_seconds":3600,"allowed_dll_statuses":["ok","degraded"],"require_launcher":true})",
     kPolicyPage},
    {"policy with the protection member null", kPolicy, From::kText,
     R"({"protection":null,"name":"standard","heartbeat_interval_seconds":30,"session_ttl_seconds":3600,"allowed_dll_statuses":["ok","degraded"],"require_launcher":true})",
     kPolicyPage},
    {"policy in the page's camel case is not the service form", kPolicy, From::kText, kPolicyPage,
     "error: missing field `heartbeat_interval_seconds` at line 1 column 136"},
    {"policy intervals of zero", kPolicy, From::kText,
     R"({"name":"","heartbeat_interval_seconds":0,"session_ttl_seconds":0,"allowed_dll_statuses":[],"require_launcher":false})",
     R"({"name":"","heartbeatIntervalSeconds":0,"sessionTtlSeconds":0,"allowedDllStatuses":[],"requireLauncher":false})"},
    {"policy heartbeat interval negative", kPolicy, From::kText,
     R"({"name":"n","heartbeat_interval_seconds":-1})",
     "error: invalid value: integer `-1`, expected u64 at line 1 column 43"},
    {"policy heartbeat interval with a fraction", kPolicy, From::kText,
     R"({"name":"n","heartbeat_interval_seconds":1.5})",
     "error: invalid type: floating point `1.5`, expected u64 at line 1 column 44"},
    {"policy statuses null", kPolicy, From::kText, R"({"name":"n","allowed_dll_statuses":null})",
     "error: invalid type: null, expected a sequence at line 1 column 39"},
    {"policy statuses with a number", kPolicy, From::kText,
     R"({"name":"n","allowed_dll_statuses":["ok",1]})",
     "error: invalid type: integer `1`, expected a string at line 1 column 42"},
    {"policy as an array of five", kPolicy, From::kText,
     R"(["standard",30,3600,["ok","degraded"],true])", kPolicyPage},
    {"policy as an array of six", kPolicy, From::kText,
     R"(["standard",30,3600,["ok","degraded"],true,{"mode":"strict"}])", kPolicyPage},
    {"policy as an array of four", kPolicy, From::kText, R"(["standard",30,3600,[]])",
     "error: invalid length 4, expected struct SessionPolicy with 6 elements at line 1 column 23"},
    {"policy as an array of seven", kPolicy, From::kText, R"(["standard",30,3600,[],true,null,1])",
     "error: trailing characters at line 1 column 34"},

    // ---- Status words ----
    {"heartbeat reply denied, extra message skipped", kBeatReply, From::kText,
     R"({"allowed":false,"session_status":"denied","message":"Session revoked."})",
     R"({"allowed":false,"session_status":"denied"})"},
    {"status word as an object with null", kBeatReply, From::kText,
     R"({"allowed":true,"session_status":{"running":null}})",
     R"({"allowed":true,"session_status":"running"})"},
    {"status word as an object with null", kBeatReply, From::kValue,
     R"({"allowed":true,"session_status":{"running":null}})",
     R"({"allowed":true,"session_status":"running"})"},
    {"status word in another letter case", kBeatReply, From::kText,
     R"({"allowed":true,"session_status":"Running"})",
     "error: unknown variant `Running`, expected one of `started`, `validated`, `running`, "
     "`denied`, `expired`, `completed` at line 1 column 42"},
    {"status word in another letter case", kBeatReply, From::kValue,
     R"({"allowed":true,"session_status":"Running"})",
     "error: unknown variant `Running`, expected one of `started`, `validated`, `running`, "
     "`denied`, `expired`, `completed`"},
    {"status object with an unknown word", kBeatReply, From::kText,
     R"({"allowed":true,"session_status":{"paused":null}})",
     "error: unknown variant `paused`, expected one of `started`, `validated`, `running`, "
     "`denied`, `expired`, `completed` at line 1 column 42"},
    {"status object whose value is not null", kBeatReply, From::kText,
     R"({"allowed":true,"session_status":{"denied":1}})",
     "error: invalid type: integer `1`, expected unit at line 1 column 44"},
    {"status object whose value is not null", kBeatReply, From::kValue,
     R"({"allowed":true,"session_status":{"denied":1}})",
     "error: invalid type: integer `1`, expected unit"},
    {"status object with two words", kBeatReply, From::kText,
     R"({"allowed":true,"session_status":{"denied":null,"expired":null}})",
     "error: expected value at line 1 column 47"},
    {"status object with two words", kBeatReply, From::kValue,
     R"({"allowed":true,"session_status":{"denied":null,"expired":null}})",
     "error: invalid value: map, expected map with a single key"},
    {"status given as a number", kBeatReply, From::kText, R"({"allowed":true,"session_status":2})",
     "error: invalid type: integer `2`, expected variant identifier at line 1 column 34"},
    {"status given as a number", kBeatReply, From::kValue, R"({"allowed":true,"session_status":2})",
     "error: invalid type: integer `2`, expected variant identifier"},
    {"status null", kBeatReply, From::kText, R"({"allowed":true,"session_status":null})",
     "error: invalid type: null, expected variant identifier at line 1 column 37"},
    {"heartbeat reply as an array", kBeatReply, From::kText, R"([true,"completed"])",
     R"({"allowed":true,"session_status":"completed"})"},
    {"heartbeat reply without status", kBeatReply, From::kText, R"({"allowed":true})",
     "error: missing field `session_status` at line 1 column 16"},
    {"validation reply", kValidateReply, From::kText,
     R"({"allowed":true,"message":"Launch validated.","session_status":"validated","risk":0})",
     R"({"allowed":true,"message":"Launch validated.","session_status":"validated"})"},
    {"validation reply without message", kValidateReply, From::kText,
     R"({"allowed":false,"session_status":"expired"})",
     "error: missing field `message` at line 1 column 44"},
};

// Some case names occur twice, once for text and once for a value, so a name alone does not
// identify a row.
TEST(LaunchRecords, CaseTable) { test::expect_cases(kLaunchCases); }

TEST(LaunchRecords, StatusWordsInOrder) {
  // Listed by hand in the order that the unknown variant messages use. A status added to the enum
  // is covered only after it is added here and to the expected text.
  const LaunchSessionStatus all[] = {
      LaunchSessionStatus::kStarted, LaunchSessionStatus::kValidated,
      LaunchSessionStatus::kRunning, LaunchSessionStatus::kDenied,
      LaunchSessionStatus::kExpired, LaunchSessionStatus::kCompleted};
  std::string words;
  // A space follows each word, the last one too, which is why the expected text ends in a space.
  for (auto s : all) words += std::string(json::enum_word(s)) + " ";
  EXPECT_EQ(words, "started validated running denied expired completed ");
}

// Follows one policy from the service reply through session_policy_page_form to the written
// output: the protection member has to survive the reading and be gone after the conversion.
TEST(LaunchRecords, ProtectionMemberIsCarriedButNeverReachesThePage) {
  // The policy is an array of six, so protection is matched by its position. The half second in
  // expires_at exercises the fraction on the way out.
  auto reply = json::from_text<LaunchStartResponse>(
      R"({"launch_session_id":"ls-1","launch_token":"lt","expires_at":"2030-01-01T08:00:00.5Z","policy":["standard",30,3600,["ok"],true,{"mode":"strict","checks":[1,2]}]})");
  ASSERT_TRUE(reply) << reply.error();
  // The dump has its keys in sorted order, not input order: mode comes first in the text above and
  // checks comes first here.
  EXPECT_EQ(reply->policy.protection.dump(), R"({"checks":[1,2],"mode":"strict"})");

  SessionPolicy page = session_policy_page_form(reply->policy);
  // Checked on the record itself, because the JSON below cannot tell a cleared member from one
  // that the writer merely leaves out.
  EXPECT_TRUE(page.protection.is_null());
  EXPECT_EQ(page.allowed_dll_statuses, reply->policy.allowed_dll_statuses);

  // Designated initializers have to follow the declaration order of the members. The page form is
  // moved in here, so it must not be read afterwards; checks on it belong above.
  StartSessionOutput output{
      .trace_id = "trace_0123456789abcdef0123456789abcdef",
      .launch_session_id = reply->launch_session_id,
      .launch_token = reply->launch_token,
      .expires_at = reply->expires_at,
      .policy = std::move(page),
      .session_status = std::string(json::enum_word(LaunchSessionStatus::kStarted))};
  // Both levels use camel case here, unlike LaunchStartResponse. The fraction .5 is padded to
  // three digits, .500.
  EXPECT_EQ(
      json::to_json(output),
      R"({"traceId":"trace_0123456789abcdef0123456789abcdef","launchSessionId":"ls-1","launchToken":"lt","expiresAt":"2030-01-01T08:00:00.500Z","policy":{"name":"standard","heartbeatIntervalSeconds":30,"sessionTtlSeconds":3600,"allowedDllStatuses":["ok"],"requireLauncher":true},"sessionStatus":"started"})");
}

// These records are built in code and only written, so whole texts are compared and member order
// counts. Requests to the service use snake case, outputs for the page camel case.
TEST(LaunchRecords, WrittenForms) {
  // The literal is a valid time, so the result is dereferenced unchecked. Its milliseconds must
  // come back in requested_at, validated_at and sent_at.
  const UtcDateTime requested = *parse_rfc3339("2025-03-01T08:00:00.123Z");
  LaunchStartRequest with_account{
      .user_id = "u1",
      .launcher_version = "0.9.9",
      .game_version = "1.2",
      .device_id = "d1",
      .account_auth = LaunchAccountAuth{.auth_token = "tok", .account_username = "neo"},
      .trace_id = "trace_1",
      .requested_at = requested};
  LaunchStartRequest without_account = with_account;
  without_account.account_auth.reset();

  // The written text is held as an owning string so that it outlives the call that made it; the
  // expected side only views literals. Empty optionals are treated in two ways: account_auth loses
  // its key, whereas traceId and launchSessionId of LaunchGameOutput are written as null. Outer
  // spaces in dll_version, launch_session_id and trace_id are kept, so trimming is not the
  // writer's job, and the backslashes and quotes of the Windows command line are escaped.
  const std::pair<std::string, std::string_view> cases[] = {
      {json::to_json(with_account),
       R"({"user_id":"u1","launcher_version":"0.9.9","game_version":"1.2","device_id":"d1","account_auth":{"auth_token":"tok","account_username":"neo"},"trace_id":"trace_1","requested_at":"2025-03-01T08:00:00.123Z"})"},
      // No account: no key at all, trace_id follows device_id.
      {json::to_json(without_account),
       R"({"user_id":"u1","launcher_version":"0.9.9","game_version":"1.2","device_id":"d1","trace_id":"trace_1","requested_at":"2025-03-01T08:00:00.123Z"})"},
      {json::to_json(LaunchGameOutput{.pid = 4242,
                                      .executable_path = "C:\\Games\\bin64\\RUVO.bin",
                                      .working_directory = "C:\\Games",
                                      .command_line = "\"C:\\Games\\bin64\\RUVO.bin\" -lang en",
                                      .trace_id = "trace_1",
                                      .launch_session_id = "ls-1"}),
       R"({"pid":4242,"executablePath":"C:\\Games\\bin64\\RUVO.bin","workingDirectory":"C:\\Games","commandLine":"\"C:\\Games\\bin64\\RUVO.bin\" -lang en","traceId":"trace_1","launchSessionId":"ls-1"})"},
      {json::to_json(LaunchGameOutput{.pid = 1,
                                      .executable_path = "e",
                                      .working_directory = "w",
                                      .command_line = "c",
                                      .trace_id = std::nullopt,
                                      .launch_session_id = std::nullopt}),
       R"({"pid":1,"executablePath":"e","workingDirectory":"w","commandLine":"c","traceId":null,"launchSessionId":null})"},
      {json::to_json(LaunchValidationOutput{.trace_id = "trace_1",
                                            .nonce = "n-1",
                                            .allowed = false,
                                            .message = "Denied.",
                                            .session_status = "denied"}),
       R"({"traceId":"trace_1","nonce":"n-1","allowed":false,"message":"Denied.","sessionStatus":"denied"})"},
      {json::to_json(
           HeartbeatOutput{.trace_id = "trace_1", .allowed = true, .session_status = "running"}),
       R"({"traceId":"trace_1","allowed":true,"sessionStatus":"running"})"},
      {json::to_json(LaunchValidateRequest{.launch_session_id = "ls-1",
                                           .dll_version = " 1.0 ",
                                           .dll_status = "ok",
                                           .nonce = "n-1",
                                           .trace_id = "trace_1",
                                           .validated_at = requested}),
       R"({"launch_session_id":"ls-1","dll_version":" 1.0 ","dll_status":"ok","nonce":"n-1","trace_id":"trace_1","validated_at":"2025-03-01T08:00:00.123Z"})"},
      {json::to_json(HeartbeatRequest{.launch_session_id = " ls-1",
                                      .status = "running",
                                      .trace_id = "trace_1 ",
                                      .sent_at = requested}),
       R"({"launch_session_id":" ls-1","status":"running","trace_id":"trace_1 ","sent_at":"2025-03-01T08:00:00.123Z"})"},
  };
  // EXPECT does not end the loop, so one run shows every text that differs.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace pelmo
