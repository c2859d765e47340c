// The record engine beyond the case table: nesting limits, byte-level input
// and the written forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/account.h"
#include "models/read_cases.h"

namespace pelmo {
namespace {

// Its field takes any JSON value, so the depth of the nesting is up to the input.
struct Tree {
  nlohmann::json value;
};
PELMO_RECORD(Tree, json::field("value", &Self::value))

struct Lists {
  std::vector<std::vector<std::string>> rows;
  std::optional<std::string> note;
  std::map<std::string, std::string> names;
};
// The three fields differ in how they treat absence: `rows` is plain, `note` is left out of the
// output when empty, and `names` falls back to an empty map.
PELMO_RECORD(Lists, json::field("rows", &Self::rows),
             json::field("note", &Self::note).omitted_when_none(),
             json::defaulted("names", &Self::names))

TEST(RecordEngine, DeeplyNestedSkippedValueReads) {
  std::string text =
      R"({"success":true,"message":"m","ignored":)" + test::nested_arrays(100000) + "}";
  // The record has no field "ignored", so its value is skipped. Skipping isn't held to the depth
  // limit that applies to values that are read.
  auto r = json::from_text<RemoteAuthRegisterOutput>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
}

TEST(RecordEngine, ReadValuesStopAtTheRecursionLimit) {
  // The record's object is the first level; 127 more arrays reach level 128.
  EXPECT_TRUE(json::from_text<Tree>(R"({"value":)" + test::nested_arrays(127) + "}"));
  // The text before the first bracket is 9 characters long and the object is level 1, so bracket
  // 128 opens level 129 at column 137.
  std::string too_deep = R"({"value":)" + test::nested_arrays(128) + "}";
  auto r = json::from_text<Tree>(too_deep);
  ASSERT_FALSE(r);
  // Refused at the 129th opening bracket, counted into the column.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column " + std::to_string(9 + 128));
}

TEST(RecordEngine, DeepTextWithoutRecordDoesNotCrash) {
  // No object comes first here, so the 129th bracket is also column 129. The limit ends the
  // reading long before the missing closing brackets could matter.
  auto r = json::from_text<Tree>(std::string(200000, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(RecordEngine, InvalidUtf8InAStringIsRefusedAfterTheString) {
  // The literal is split after "\xff" because a "b" right behind it would be read as one more hex
  // digit. The column in the error, 16, is that of the closing quote.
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
  // `note` is empty and left out, and the map writes "en" before "ru" although it was filled the
  // other way round. Control characters are escaped, but 0x7F and the bytes of "\xc3\xa9" go out
  // as they are.
  EXPECT_EQ(json::to_json(l), R"({"rows":[["a\"b","c\\d"],[],["\n\t\u0001)"
                              "\x7f\xc3\xa9"
                              R"("]],"names":{"en":"y","ru":"x"}})");
  l.note = "n";
  // The indented form keeps the empty inner list as "[]" on one line, and `note` now stands in its
  // declared place between the other two.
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
  // With only one element the optional `note` is missing as well, which the array form doesn't
  // accept. Column 4 is the outer closing bracket.
  EXPECT_EQ(json::from_text<Lists>(R"([[]])").error(),
            "invalid length 1, expected struct Lists with 3 elements at line 1 column 4");
}

}  // namespace
}  // namespace pelmo
