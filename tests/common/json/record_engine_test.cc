// The record engine beyond the case table: nesting limits, byte-level input,
// the written forms and the date-time texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/account.h"
#include "models/app_error.h"
#include "models/backend_error.h"
#include "models/read_cases.h"

namespace pelmo {
namespace {

struct Tree {
  nlohmann::json value;
};
PELMO_RECORD(Tree, json::field("value", &Self::value))

struct Lists {
  std::vector<std::vector<std::string>> rows;
  std::optional<std::string> note;
  std::map<std::string, std::string> names;
};
PELMO_RECORD(Lists, json::field("rows", &Self::rows),
             json::field("note", &Self::note).omitted_when_none(),
             json::defaulted("names", &Self::names))

TEST(RecordEngine, DeeplyNestedSkippedValueReads) {
  std::string text =
      R"({"success":true,"message":"m","ignored":)" + test::nested_arrays(100000) + "}";
  auto r = json::from_text<RemoteAuthRegisterOutput>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
}

TEST(RecordEngine, ReadValuesStopAtTheRecursionLimit) {
  // The record's object is the first level; 127 more arrays reach level 128.
  EXPECT_TRUE(json::from_text<Tree>(R"({"value":)" + test::nested_arrays(127) + "}"));
  std::string too_deep = R"({"value":)" + test::nested_arrays(128) + "}";
  auto r = json::from_text<Tree>(too_deep);
  ASSERT_FALSE(r);
  // Refused at the 129th opening bracket, counted into the column.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column " + std::to_string(9 + 128));
}

TEST(RecordEngine, DeepTextWithoutRecordDoesNotCrash) {
  auto r = json::from_text<Tree>(std::string(200000, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(RecordEngine, InvalidUtf8InAStringIsRefusedAfterTheString) {
  std::string text =
      "{\"message\":\"a\xff"
      "b\",\"success\":true}";
  auto r = json::from_text<RemoteAuthMessageOutput>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column 16");
  // A skipped value is only checked for its JSON form.
  std::string skipped = "{\"x\":\"\xff\",\"success\":true,\"message\":\"\"}";
  EXPECT_TRUE(json::from_text<RemoteAuthMessageOutput>(skipped));
}

TEST(RecordEngine, ByteOrderMarkIsNotWhiteSpace) {
  auto r = json::from_text<RemoteAuthMessageOutput>("\xEF\xBB\xBF{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "expected value at line 1 column 1");
}

TEST(RecordEngine, NewlinesMoveThePosition) {
  auto r =
      json::from_text<RemoteAuthMessageOutput>("{\n  \"success\": true,\n  \"success\": false\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `success` at line 3 column 11");
}

TEST(RecordEngine, WritesEscapesAndKeyOrder) {
  Lists l;
  l.rows = {{"a\"b", "c\\d"}, {}, {"\n\t\x01\x7f\xc3\xa9"}};
  l.names = {{"ru", "x"}, {"en", "y"}};
  EXPECT_EQ(json::to_json(l), R"({"rows":[["a\"b","c\\d"],[],["\n\t\u0001)"
                              "\x7f\xc3\xa9"
                              R"("]],"names":{"en":"y","ru":"x"}})");
  l.note = "n";
  EXPECT_EQ(json::to_json_indented(l),
            "{\n  \"rows\": [\n    [\n      \"a\\\"b\",\n      \"c\\\\d\"\n    ],\n    [],\n    [\n"
            "      \"\\n\\t\\u0001\x7f\xc3\xa9\"\n    ]\n  ],\n  \"note\": \"n\",\n  \"names\": {\n"
            "    \"en\": \"y\",\n    \"ru\": \"x\"\n  }\n}");
}

TEST(RecordEngine, OmittedFieldIsLeftOutAndDefaultedMapFillsIn) {
  auto r = json::from_text<Lists>(R"({"rows":[]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_json(*r), R"({"rows":[],"names":{}})");
  // The map may be left off the end of the array form; the optional may not.
  auto short_array = json::from_text<Lists>(R"([[],null])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(json::to_json(*short_array), R"({"rows":[],"names":{}})");
  EXPECT_EQ(json::from_text<Lists>(R"([[]])").error(),
            "invalid length 1, expected struct Lists with 3 elements at line 1 column 4");
}

TEST(RecordEngine, DateTimesAreHeldInUtcAndWrittenWithTheFewestFractionDigits) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"2024-03-10T12:00:00+02:00", "2024-03-10T10:00:00Z"},
      {"2024-03-10T12:00:00.000Z", "2024-03-10T12:00:00Z"},
      {"2024-03-10T12:00:00.5Z", "2024-03-10T12:00:00.500Z"},
      {"2024-03-10T12:00:00.000001Z", "2024-03-10T12:00:00.000001Z"},
      {"2024-03-10T12:00:00.123456789123Z", "2024-03-10T12:00:00.123456789Z"},
      {"2024-03-10 12:00:00 utc", "2024-03-10T12:00:00Z"},
      {"2024-03-10t12:00:00z", "2024-03-10T12:00:00Z"},
      {"2024-03-10T00:30:00+0100", "2024-03-09T23:30:00Z"},
      {"0001-01-01T00:00:00-23:59", "0001-01-01T23:59:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"+12345-06-07T00:00:00Z", "+12345-06-07T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"2024-02-30T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T00:00:00+24:00", "input is out of range"},
      {"2024-01-01T00:00:00+01:60", "input is out of range"},
      {"2024-01-01", "input is not enough for unique date and time"},
      {"2024-01-01T00:00", "premature end of input"},
      {"2024-01-01T00:00:00Z trailing", "trailing input"},
      {"2024-01-01X00:00:00Z", "input contains invalid characters"},
  };
  for (const Row& row : rows) {
    auto t = parse_rfc3339(row.in);
    EXPECT_EQ(t ? format_rfc3339(*t) : t.error(), row.out) << row.in;
  }
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-03-10T12:00:00.25Z"), "+00:00"),
            "2024-03-10T12:00:00.250+00:00");
}

TEST(AppErrorForm, CodeIsLeftOutWhenAbsent) {
  AppError with = app_error("ACTIVE_SESSION_MISSING",
                            "Please start the launcher session again before trying this action.");
  EXPECT_EQ(
      serialize_app_error(with),
      R"({"message":"Please start the launcher session again before trying this action.","code":"ACTIVE_SESSION_MISSING"})");
  EXPECT_EQ(format_app_error(with),
            "[ACTIVE_SESSION_MISSING] Please start the launcher session again before trying this "
            "action.");
  AppError without = app_error_without_code("Failed to resolve the main launcher window.");
  EXPECT_EQ(serialize_app_error(without),
            R"({"message":"Failed to resolve the main launcher window."})");
  EXPECT_EQ(format_app_error(without), "Failed to resolve the main launcher window.");
  AppError formatted = app_error_with_message(
      "EXTERNAL_URL_OPEN_FAILED",
      "Failed to open the external link in the default browser: no such file.");
  EXPECT_EQ(formatted.message,
            "Failed to open the external link in the default browser: no such file.");
}

TEST(BackendErrorEnvelope, ReadsCodeAndMessageAndRefusesOtherShapes) {
  struct Row {
    const char* body;
    const char* result;
  };
  const Row rows[] = {
      {R"({"error":{"code":"AUTH_X","message":"No.","extra":1},"trace":"t"})", "AUTH_X|No."},
      {R"({"error":{"code":"","message":""}})", "|"},
      {R"([["C","M"]])", "C|M"},
      {R"({"error":{"message":"No."}})", "missing field `code` at line 1 column 26"},
      {R"({"error":{"code":5,"message":"No."}})",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"error":{"code":null,"message":"No."}})",
       "invalid type: null, expected a string at line 1 column 21"},
      {R"({"error":{"code":"A","code":"B","message":"No."}})",
       "duplicate field `code` at line 1 column 27"},
      {R"({"status":500})", "missing field `error` at line 1 column 14"},
      {"<html>502</html>", "expected value at line 1 column 1"},
  };
  for (const Row& row : rows) {
    auto r = json::from_text<BackendErrorEnvelope>(row.body);
    EXPECT_EQ(r ? r->error.code + "|" + r->error.message : r.error(), row.result) << row.body;
  }
}

}  // namespace
}  // namespace pelmo
