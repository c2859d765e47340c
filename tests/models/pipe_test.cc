// Game-module pipe records: the module's messages, the launcher's reply, and
// the telemetry body forwarded to the service.
#include "models/pipe.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Checks the records that pass over the game module's pipe and on to the service. Incoming
// messages and the telemetry reply are read from text through kPipeCases, so their errors carry a
// line and column. Outgoing records are built by hand and compared as whole strings. Two further
// tests cover properties of DllHandshakePayload that the table does not show: how deep its carried
// JSON objects may nest, and that a copy is independent of the message it came from.
constexpr auto kMessage = read_as<DllHandshakePayload>;
// One required member and no defaults, so both {} and [] are refused, the first as a missing field
// and the second as length 0. Extra members such as id are skipped.
constexpr auto kTelemetryReply = read_as<DiscordSdkTelemetryResponse>;

// The written form of a message that gives only the six required members. Absent options are
// written as null, but the two lists become [], so output always has all 16 members. Four rows
// expect this same text: the short object, the one wrapped in white space, the one with explicit
// nulls and the array of six.
constexpr std::string_view kBareWritten =
    R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","nonce":"n-1","pid":4242,"timestamp_utc":"2025-03-01T08:00:00Z","launcher_context_present":null,"pipe_connected":null,"reason":null,"observed_flags":[],"suspicious_modules":[],"discord_event":null,"outcome":null,"discord_status":null,"error_message":null,"error_detail":null})";

// Null and absent are equal for the optional members but not for the lists: observed_flags may be
// left out, yet null is refused. Arrays may stop anywhere tested after the sixth element, and a
// seventeenth is an error. Numbers are checked against their type: pid 4294967295 is the largest
// u32 and is accepted, 4294967296 is refused. White space may surround a message, but a second one
// in the same text is refused at its first character, column 129 after a message of 128. Repeated
// flags are kept, and a repeated key is an error.
const test::RecordCase kPipeCases[] = {
    {"handshake with only the six required members", kMessage, From::kText,
     R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","nonce":"n-1","pid":4242,"timestamp_utc":"2025-03-01T10:00:00+02:00"})",
     kBareWritten},
    {"message with white space around it", kMessage, From::kText,
     " \r\n{\"type\":\"dll_handshake\",\"dll_version\":\"1.0.3\",\"dll_status\":\"ok\",\"nonce\":"
     "\"n-1\",\"pid\":4242,\"timestamp_utc\":\"2025-03-01T08:00:00Z\"}\n\t ",
     kBareWritten},
    {"telemetry message with every member", kMessage, From::kText,
     R"({"type":"discord_sdk_telemetry","dll_version":"1","dll_status":"ok","nonce":"","pid":4294967295,"timestamp_utc":"2025-03-01T08:00:00.25Z","launcher_context_present":true,"pipe_connected":false,"reason":"scan","observed_flags":["a","a"],"suspicious_modules":[{"name":"x.dll","sizes":[1,2]},{}],"discord_event":"ready","outcome":"ok","discord_status":"connected","error_message":"","error_detail":-5,"module_build":77})",
     R"({"type":"discord_sdk_telemetry","dll_version":"1","dll_status":"ok","nonce":"","pid":4294967295,"timestamp_utc":"2025-03-01T08:00:00.250Z","launcher_context_present":true,"pipe_connected":false,"reason":"scan","observed_flags":["a","a"],"suspicious_modules":[{"name":"x.dll","sizes":[1,2]},{}],"discord_event":"ready","outcome":"ok","discord_status":"connected","error_message":"","error_detail":-5})"},
    {"optional members null", kMessage, From::kText,
     R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","nonce":"n-1","pid":4242,"timestamp_utc":"2025-03-01T08:00:00Z","launcher_context_present":null,"reason":null,"error_detail":null})",
     kBareWritten},
    {"observed flags null", kMessage, From::kText, R"({"type":"t","observed_flags":null})",
     "error: invalid type: null, expected a sequence at line 1 column 33"},
    {"observed flags as a text", kMessage, From::kText, R"({"type":"t","observed_flags":"a"})",
     "error: invalid type: string \"a\", expected a sequence at line 1 column 32"},
    {"a suspicious module that is not an object", kMessage, From::kText,
     R"({"suspicious_modules":[{},"x.dll"]})",
     "error: invalid type: string \"x.dll\", expected a map at line 1 column 33"},
    {"pid negative", kMessage, From::kText, R"({"pid":-1})",
     "error: invalid value: integer `-1`, expected u32 at line 1 column 9"},
    {"pid with a fraction", kMessage, From::kText, R"({"pid":1.5})",
     "error: invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
    {"pid above u32", kMessage, From::kText, R"({"pid":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
    {"error detail above i32", kMessage, From::kText, R"({"error_detail":2147483648})",
     "error: invalid value: integer `2147483648`, expected i32 at line 1 column 26"},
    {"error detail below i32", kMessage, From::kText, R"({"error_detail":-2147483649})",
     "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 27"},
    {"time stamp without an offset", kMessage, From::kText,
     R"({"timestamp_utc":"2025-03-01T08:00:00"})",
     "error: premature end of input at line 1 column 38"},
    {"nonce missing", kMessage, From::kText,
     R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","pid":4242,"timestamp_utc":"2025-03-01T08:00:00Z"})",
     "error: missing field `nonce` at line 1 column 114"},
    {"type given twice", kMessage, From::kText, R"({"type":"a","type":"b"})",
     "error: duplicate field `type` at line 1 column 18"},
    {"handshake as an array of six", kMessage, From::kText,
     R"(["dll_handshake","1.0.3","ok","n-1",4242,"2025-03-01T08:00:00Z"])", kBareWritten},
    {"handshake as an array that stops after the pipe flag", kMessage, From::kText,
     R"(["dll_handshake","1.0.3","ok","n-1",4242,"2025-03-01T08:00:00Z",null,true])",
     R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","nonce":"n-1","pid":4242,"timestamp_utc":"2025-03-01T08:00:00Z","launcher_context_present":null,"pipe_connected":true,"reason":null,"observed_flags":[],"suspicious_modules":[],"discord_event":null,"outcome":null,"discord_status":null,"error_message":null,"error_detail":null})"},
    {"handshake as an array of five", kMessage, From::kText,
     R"(["dll_handshake","1.0.3","ok","n-1",4242])",
     "error: invalid length 5, expected struct DllHandshakePayload with 16 elements at line 1 "
     "column 41"},
    {"handshake as an array of seventeen", kMessage, From::kText,
     R"(["t","v","s","n",1,"2025-03-01T08:00:00Z",null,null,null,[],[],null,null,null,null,null,0])",
     "error: trailing characters at line 1 column 89"},
    {"a message that is not JSON", kMessage, From::kText, "hello",
     "error: expected value at line 1 column 1"},
    {"a message cut short", kMessage, From::kText, R"({"type":"x")",
     "error: EOF while parsing an object at line 1 column 11"},
    {"two messages in one read", kMessage, From::kText,
     R"({"type":"dll_handshake","dll_version":"1.0.3","dll_status":"ok","nonce":"n-1","pid":4242,"timestamp_utc":"2025-03-01T08:00:00Z"}{})",
     "error: trailing characters at line 1 column 129"},
    {"an empty message", kMessage, From::kText, "",
     "error: EOF while parsing a value at line 1 column 0"},

    {"telemetry reply", kTelemetryReply, From::kText, R"({"recorded":false,"id":9})",
     R"({"recorded":false})"},
    {"telemetry reply as an array", kTelemetryReply, From::kText, "[true]", R"({"recorded":true})"},
    {"telemetry reply that is empty", kTelemetryReply, From::kText, "{}",
     "error: missing field `recorded` at line 1 column 2"},
    {"telemetry reply as an empty array", kTelemetryReply, From::kText, "[]",
     "error: invalid length 0, expected struct DiscordSdkTelemetryResponse with 1 element at line "
     "1 column 2"},
};

TEST(PipeRecords, CaseTable) { test::expect_cases(kPipeCases); }

// Unlike DllHandshakePayload, which writes null for an absent option, DllContext and the telemetry
// request leave the key out. The same rule has to hold inside the nested dll object.
TEST(PipeRecords, WrittenForms) {
  // The two empty optionals are the point of this record: nonce and pid must vanish from its text,
  // while pipe_connected, a plain false, must stay.
  DllContext bare{.dll_version = "1.0.3",
                  .dll_status = "ok",
                  .launcher_context_present = true,
                  .pipe_connected = false,
                  .nonce = std::nullopt,
                  .pid = std::nullopt};
  DllContext full = bare;
  full.nonce = "n-1";
  full.pid = 4242;
  // The time has a single microsecond, so a writer that cut the fraction to milliseconds would
  // lose it; six digits are expected back.
  DiscordSdkTelemetryRequest telemetry{.launch_session_id = "ls-1",
                                       .trace_id = "trace_1",
                                       .observed_at = *parse_rfc3339("2025-03-01T08:00:00.000001Z"),
                                       .event = "unknown",
                                       .outcome = "info",
                                       .discord_status = std::nullopt,
                                       .error_message = std::nullopt,
                                       .error_detail = std::nullopt,
                                       .dll = bare};
  // Starts as a copy so that ids and time stay the same, then fills each optional that the first
  // record left empty.
  DiscordSdkTelemetryRequest failed = telemetry;
  failed.event = "connect";
  failed.outcome = "error";
  failed.discord_status = "disconnected";
  failed.error_message = "Discord is \"not\" running";
  // The lowest value an i32 holds, one above the -2147483649 that the table refuses.
  failed.error_detail = -2147483648;
  failed.dll = full;

  // The reply to the module uses camel case, hasActiveSession, while the records for the service
  // use snake case. The quotes inside error_message must come out escaped.
  const std::pair<std::string, std::string_view> cases[] = {
      {json::to_json(bare),
       R"({"dll_version":"1.0.3","dll_status":"ok","launcher_context_present":true,"pipe_connected":false})"},
      {json::to_json(full),
       R"({"dll_version":"1.0.3","dll_status":"ok","launcher_context_present":true,"pipe_connected":false,"nonce":"n-1","pid":4242})"},
      // Without status and error, `dll` follows `outcome` directly.
      {json::to_json(telemetry),
       R"({"launch_session_id":"ls-1","trace_id":"trace_1","observed_at":"2025-03-01T08:00:00.000001Z","event":"unknown","outcome":"info","dll":{"dll_version":"1.0.3","dll_status":"ok","launcher_context_present":true,"pipe_connected":false}})"},
      {json::to_json(failed),
       R"({"launch_session_id":"ls-1","trace_id":"trace_1","observed_at":"2025-03-01T08:00:00.000001Z","event":"connect","outcome":"error","discord_status":"disconnected","error_message":"Discord is \"not\" running","error_detail":-2147483648,"dll":{"dll_version":"1.0.3","dll_status":"ok","launcher_context_present":true,"pipe_connected":false,"nonce":"n-1","pid":4242}})"},
      {json::to_json(LauncherIpcResponse{.accepted = true,
                                         .has_active_session = false,
                                         .message = "Handshake stored by the launcher."}),
       R"({"accepted":true,"hasActiveSession":false,"message":"Handshake stored by the launcher."})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

// The objects carried for the protection step count towards the nesting
// limit; a skipped unknown member does not.
TEST(PipeRecords, CarriedObjectsCountTowardsTheNestingLimit) {
  // Builds a message whose only member is a module with the given number of nested arrays. The
  // required members are left out on purpose: a text within the limit is read to its end and then
  // fails with a missing field, which shows that the nesting was accepted.
  auto nested = [](int arrays) {
    return R"({"suspicious_modules":[{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           "}]}";
  };
  // Record, list and object are levels 1 to 3; the 129th level is refused.
  EXPECT_EQ(json::from_text<DllHandshakePayload>(nested(125)).error(),
            "missing field `type` at line 1 column 281");
  // The arrays start at column 29, so the 126th opens at column 154. With the three outer levels
  // it is level 129, and the error points at that bracket.
  EXPECT_EQ(json::from_text<DllHandshakePayload>(nested(126)).error(),
            "recursion limit exceeded at line 1 column 154");
  // With 200 arrays this is far deeper than the limit, yet the error is the missing type at the
  // closing brace: 9 characters before the arrays, 400 brackets and the brace make column 410.
  const std::string skipped = R"({"extra":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(json::from_text<DllHandshakePayload>(skipped).error(),
            "missing field `type` at line 1 column 410");
}

// The connection handler hands a copy of a telemetry message to the
// forwarding task and goes on with its own: the two must share nothing.
TEST(PipeRecords, ACopySharesNoStorage) {
  // Long enough not to fit inside a string object. Short text can be stored within the object
  // itself, where the addresses of two copies differ anyway and the pointer checks below would
  // prove nothing.
  const std::string long_text(200, 'x');
  auto read = json::from_text<DllHandshakePayload>(
      R"({"type":"discord_sdk_telemetry","dll_version":")" + long_text +
      R"(","dll_status":"ok","nonce":")" + long_text +
      R"(","pid":7,"timestamp_utc":"2025-03-01T08:00:00Z","reason":")" + long_text +
      R"(","observed_flags":[")" + long_text + R"("],"suspicious_modules":[{"name":")" + long_text +
      R"(","hits":[1]}],"discord_event":")" + long_text + R"("})");
  ASSERT_TRUE(read) << read.error();
  // A const reference, so the test can change only the copy. It also means that JSON members are
  // read with at below.
  const DllHandshakePayload& original = *read;

  DllHandshakePayload copy = original;
  // Equality has to be checked before the copy is changed.
  EXPECT_EQ(copy, original);
  // These compare addresses, not characters: the texts are equal at this point, and only separate
  // storage makes the pointers differ.
  EXPECT_NE(copy.dll_version.data(), original.dll_version.data());
  EXPECT_NE(copy.nonce.data(), original.nonce.data());
  EXPECT_NE(copy.reason->data(), original.reason->data());
  EXPECT_NE(copy.observed_flags.data(), original.observed_flags.data());
  // A separate list buffer does not prove separate elements, so the string inside it is checked as
  // well.
  EXPECT_NE(copy.observed_flags[0].data(), original.observed_flags[0].data());
  EXPECT_NE(copy.suspicious_modules.data(), original.suspicious_modules.data());
  EXPECT_NE(copy.discord_event->data(), original.discord_event->data());

  // Writes through each kind of member, including values nested in the carried JSON, where sharing
  // would not show in the address of the outer list.
  copy.dll_version[0] = 'y';
  copy.observed_flags.push_back("more");
  copy.suspicious_modules[0]["hits"].push_back(2);
  copy.suspicious_modules[0]["name"] = "other.dll";
  copy.reason->append("!");
  // The original must still hold what was read: one flag, hits with the single 1, and the reason
  // without the added mark.
  EXPECT_EQ(original.dll_version, long_text);
  EXPECT_EQ(original.observed_flags.size(), 1u);
  EXPECT_EQ(original.suspicious_modules[0].at("hits").dump(), "[1]");
  EXPECT_EQ(original.suspicious_modules[0].at("name"), long_text);
  EXPECT_EQ(*original.reason, long_text);
}

}  // namespace
}  // namespace pelmo
