// Runtime and status records: the health and public status replies read
// from the service, and the runtime replies the page receives.
#include "models/runtime_status.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Checks the JSON of these records character by character, in both directions. Two readers feed
// one table, where a row gives an input and either the compact text the record is written back as
// or the full error text with its line and column. The records sent to the page are built in code
// and only written, so a separate test compares their output with fixed text. The two tests share
// no state and can run in either order.
constexpr auto kHealth = read_as<HealthResponse>;
// Takes an object or a nine-element array, and the two forms treat `version` differently. In an
// object the key may be absent and reads as null. An array of eight is refused with `invalid
// length 8`, so there the ninth element must be present, if only as null.
constexpr auto kStatus = read_as<PublicServerStatusOutput>;

// Serves as both input and expected text, so it must keep the exact form the writer gives: no
// blanks, keys in the record's order, the time in UTC with `Z` and no zero fraction. The rows with
// extra keys and with an array of nine expect it too, so a value changed here, such as the 118
// players online, has to change in those inputs as well.
constexpr std::string_view kStatusText =
    R"({"isOnline":true,"status":"online","totalConnectedPlayers":120,"veythPlayers":70,"ombrathiPlayers":50,"onlinePlayers":118,"maxPlayers":1000,"refreshedAt":"2025-03-01T08:00:00Z","version":"1.4.2"})";

// Columns count from 1, and where they point depends on the error. A value of the wrong type is
// reported at its last character: the numeric health timestamp starts at column 42 and its ten
// digits end at 51. A missing key is known only at the closing brace, so `{"maxPlayers":1}` fails
// at column 16, the length of the text. The repeated `status` fails at column 38, the closing
// quote of its second name. Changing the length of such an input therefore moves the expected
// column.
const test::RecordCase kRuntimeStatusCases[] = {
    // ---- HealthResponse ----
    {"health reply in UTC", kHealth, From::kText,
     R"({"status":"ok","service":"security-api","timestamp":"2025-03-01T08:00:00Z"})",
     R"({"status":"ok","service":"security-api","timestamp":"2025-03-01T08:00:00Z"})"},
    {"health timestamp with an offset is held in UTC", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T10:00:00+02:00"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00Z"})"},
    {"half a second keeps three digits", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.5Z"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.500Z"})"},
    {"microseconds keep six digits", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.123456Z"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.123456Z"})"},
    {"a nanosecond remainder keeps nine digits", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.000000001Z"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.000000001Z"})"},
    {"a zero fraction is dropped", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00.000Z"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00Z"})"},
    {"relaxed date: blank separator, lower-case z", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01 08:00:00z"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00Z"})"},
    {"relaxed date: lower-case t, UTC in any case", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01t08:00:00 uTc"})",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00Z"})"},
    {"health reply as an array of three", kHealth, From::kText,
     R"(["ok","s","2025-03-01T08:00:00Z"])",
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00Z"})"},
    {"health reply as an array of two", kHealth, From::kText, R"(["ok","s"])",
     "error: invalid length 2, expected struct HealthResponse with 3 elements at line 1 column 10"},
    {"health timestamp as a number", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":1740816000})",
     "error: invalid type: integer `1740816000`, expected an RFC 3339 formatted date and time "
     "string at line 1 column 51"},
    {"health timestamp that is no date", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"soon"})",
     "error: input contains invalid characters at line 1 column 47"},
    {"health timestamp without a time", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01"})",
     "error: input is not enough for unique date and time at line 1 column 53"},
    {"health timestamp without an offset", kHealth, From::kText,
     R"({"status":"ok","service":"s","timestamp":"2025-03-01T08:00:00"})",
     "error: premature end of input at line 1 column 62"},
    {"health reply that is null", kHealth, From::kText, "null",
     "error: invalid type: null, expected struct HealthResponse at line 1 column 4"},

    // ---- PublicServerStatusOutput ----
    {"public status with all nine keys", kStatus, From::kText, kStatusText, kStatusText},
    {"public status without version", kStatus, From::kText,
     R"({"isOnline":false,"status":"maintenance","totalConnectedPlayers":0,"veythPlayers":0,"ombrathiPlayers":0,"onlinePlayers":0,"maxPlayers":1000,"refreshedAt":"2025-03-01T08:00:00Z"})",
     R"({"isOnline":false,"status":"maintenance","totalConnectedPlayers":0,"veythPlayers":0,"ombrathiPlayers":0,"onlinePlayers":0,"maxPlayers":1000,"refreshedAt":"2025-03-01T08:00:00Z","version":null})"},
    {"public status with version null", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":1,"maxPlayers":1,"refreshedAt":"2025-03-01T08:00:00Z","version":null})",
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":1,"maxPlayers":1,"refreshedAt":"2025-03-01T08:00:00Z","version":null})"},
    {"counts are not checked against each other", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":3,"veythPlayers":9,"ombrathiPlayers":9,"onlinePlayers":4294967295,"maxPlayers":0,"refreshedAt":"2025-03-01T10:30:00+02:00","version":"v"})",
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":3,"veythPlayers":9,"ombrathiPlayers":9,"onlinePlayers":4294967295,"maxPlayers":0,"refreshedAt":"2025-03-01T08:30:00Z","version":"v"})"},
    {"extra and other-case keys are skipped", kStatus, From::kText,
     R"({"region":"eu","IsOnline":false,"isOnline":true,"status":"online","totalConnectedPlayers":120,"veythPlayers":70,"ombrathiPlayers":50,"onlinePlayers":118,"maxPlayers":1000,"refreshedAt":"2025-03-01T08:00:00Z","version":"1.4.2","shards":[{"id":1}]})",
     kStatusText},
    {"public status without maxPlayers", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":1,"refreshedAt":"2025-03-01T08:00:00Z"})",
     "error: missing field `maxPlayers` at line 1 column 148"},
    {"public status without refreshedAt", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":1,"maxPlayers":1})",
     "error: missing field `refreshedAt` at line 1 column 126"},
    {"the first missing key is named", kStatus, From::kText, R"({"maxPlayers":1})",
     "error: missing field `isOnline` at line 1 column 16"},
    {"a count above u32", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32 at line 1 column 119"},
    {"a negative count", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":-1})",
     "error: invalid value: integer `-1`, expected u32 at line 1 column 56"},
    {"a count with a fraction", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":12.0})",
     "error: invalid type: floating point `12`, expected u32 at line 1 column 58"},
    {"a count with an exponent", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1e3})",
     "error: invalid type: floating point `1000`, expected u32 at line 1 column 57"},
    {"a count given as a string", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":"12"})",
     "error: invalid type: string \"12\", expected u32 at line 1 column 58"},
    {"refreshedAt null", kStatus, From::kText,
     R"({"isOnline":true,"status":"x","totalConnectedPlayers":1,"veythPlayers":1,"ombrathiPlayers":1,"onlinePlayers":1,"maxPlayers":1,"refreshedAt":null})",
     "error: invalid type: null, expected an RFC 3339 formatted date and time string at line 1 "
     "column 144"},
    {"status given twice", kStatus, From::kText, R"({"isOnline":true,"status":"a","status":"b"})",
     "error: duplicate field `status` at line 1 column 38"},
    {"public status as an array of nine", kStatus, From::kText,
     R"([true,"online",120,70,50,118,1000,"2025-03-01T08:00:00Z","1.4.2"])", kStatusText},
    {"the version element may be null but not missing", kStatus, From::kText,
     R"([true,"online",120,70,50,118,1000,"2025-03-01T08:00:00Z"])",
     "error: invalid length 8, expected struct PublicServerStatusOutput with 9 elements at line 1 "
     "column 57"},
    {"trailing characters after the reply", kStatus, From::kText,
     R"([true,"online",120,70,50,118,1000,"2025-03-01T08:00:00Z",null] x)",
     "error: trailing characters at line 1 column 64"},
};

// The whole table goes in one call, so a new row needs no test of its own. Times are compared as
// written back: the offset is applied, and the fraction takes none, three, six or nine digits, the
// fewest that lose nothing, so `.5` becomes `.500` and `.000` disappears.
TEST(RuntimeStatusRecords, CaseTable) { test::expect_cases(kRuntimeStatusCases); }

// Dereferences the parse result without a check, so the text passed in must be a full RFC 3339
// time with date, time and offset. For example, `2025-03-01T10:00:00.250+02:00` is later written
// as `2025-03-01T08:00:00.250Z`, moved back two hours with its fraction kept.
UtcDateTime status_at(std::string_view text) { return *parse_rfc3339(text); }

// Covers the writer alone. Unset values come out in two ways: the runtime configuration and the
// pipe status keep the key with null, while the game process state drops both stop keys. A text
// that is set but empty is neither of these and is written as `""`.
TEST(RuntimeStatusRecords, WrittenForms) {
  // Only the pipe name is set, so the expected text shows the record's defaults: both flags false
  // and the five optional values null. Changing a default in the type has to change this case too.
  IpcStatusOutput no_handshake;
  no_handshake.pipe_name = "p";
  // No stop reason is set while the process runs, so the expected text ends after `isRunning`.
  GameProcessStateOutput running;
  running.pid = 4242;
  running.is_running = true;
  // The first half is a `std::string`, which keeps the written text alive for the loop; the second
  // can be a view because it refers to a literal. Backslashes look alike on both sides but differ:
  // the ordinary literal `\\\\.\\pipe` holds `\\.\pipe`, while the raw literal keeps every doubled
  // backslash, which is how JSON escapes that value. Designated initialisers must follow the order
  // in which the members are declared.
  const std::pair<std::string, std::string_view> cases[] = {
      {json::to_json(RuntimeConfigOutput{.api_base_url = "https://security.example.net",
                                         .launcher_pipe_name = "\\\\.\\pipe\\ruvo_launcher_ipc",
                                         .launch_profile = "bin64\\RUVO.bin -lang en",
                                         .default_game_working_directory = "C:\\Games\\Ruvo",
                                         .launcher_version = "0.9.9"}),
       R"({"apiBaseUrl":"https://security.example.net","launcherPipeName":"\\\\.\\pipe\\ruvo_launcher_ipc","launchProfile":"bin64\\RUVO.bin -lang en","defaultGameWorkingDirectory":"C:\\Games\\Ruvo","launcherVersion":"0.9.9"})"},
      {json::to_json(RuntimeConfigOutput{.api_base_url = "",
                                         .launcher_pipe_name = "p",
                                         .launch_profile = "l",
                                         .default_game_working_directory = std::nullopt,
                                         .launcher_version = "0.9.9"}),
       R"({"apiBaseUrl":"","launcherPipeName":"p","launchProfile":"l","defaultGameWorkingDirectory":null,"launcherVersion":"0.9.9"})"},
      {json::to_json(ProbeApiOutput{.api_base_url = "https://security.example.net",
                                    .status = "ok",
                                    .service = "security-api",
                                    .timestamp = status_at("2025-03-01T10:00:00.250+02:00")}),
       R"({"apiBaseUrl":"https://security.example.net","status":"ok","service":"security-api","timestamp":"2025-03-01T08:00:00.250Z"})"},
      {json::to_json(IpcStatusOutput{.pipe_name = "\\\\.\\pipe\\ruvo_launcher_ipc",
                                     .has_active_session = true,
                                     .handshake_received = true,
                                     .dll_version = "1.0.3",
                                     .dll_status = "ok",
                                     .nonce = "n-1",
                                     .pid = 4242,
                                     .timestamp_utc = status_at("2025-03-01T08:00:01Z")}),
       R"({"pipeName":"\\\\.\\pipe\\ruvo_launcher_ipc","hasActiveSession":true,"handshakeReceived":true,"dllVersion":"1.0.3","dllStatus":"ok","nonce":"n-1","pid":4242,"timestampUtc":"2025-03-01T08:00:01Z"})"},
      {json::to_json(no_handshake),
       R"({"pipeName":"p","hasActiveSession":false,"handshakeReceived":false,"dllVersion":null,"dllStatus":null,"nonce":null,"pid":null,"timestampUtc":null})"},
      // The stop keys are left out, not null, while there is no stop reason.
      {json::to_json(GameProcessStateOutput{}), R"({"pid":null,"isRunning":false})"},
      {json::to_json(running), R"({"pid":4242,"isRunning":true})"},
      {json::to_json(GameProcessStateOutput{.pid = std::nullopt,
                                            .is_running = false,
                                            .stop_reason_code = "LAUNCHER_CLOSED_GAME_STOP",
                                            .stop_message = ""}),
       R"({"pid":null,"isRunning":false,"stopReasonCode":"LAUNCHER_CLOSED_GAME_STOP","stopMessage":""})"},
  };
  // `EXPECT_EQ` records a mismatch and goes on, so one run reports each record that differs. The
  // pairs carry no case name; a failing one is recognised by its keys.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace pelmo
