// Reading records from a JSON text and from a parsed command argument: the
// accepted forms and the exact error texts (with positions from text).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/account.h"
#include "models/read_cases.h"

namespace pelmo {
namespace {

// Six words are needed to reach the long form of the unknown word message, "expected one of ...",
// while Two and One below reach the shorter forms. The match is by exact case: the text table
// sends "Started" and expects it to be refused, although "started" is accepted.
enum class Status { kStarted, kValidated, kRunning, kDenied, kExpired, kCompleted };
// The error text lists the words in the order given here, so moving, adding or renaming one
// changes the "Started" row of the text table and the "bogus" row of the value table.
PELMO_ENUM_WORDS(Status, "started", "validated", "running", "denied", "expired", "completed")
enum class Two { kA, kB };
// With exactly two words the message joins them with "or": {"e2":"C"} gives "expected `A` or `B`".
PELMO_ENUM_WORDS(Two, "A", "B")
enum class One { kA };
// With a single word there is no list at all: {"e1":"C"} gives "expected `A`".
PELMO_ENUM_WORDS(One, "A")

// One optional member of every kind.
struct Kinds {
  std::optional<std::string> s;
  // Strings are not converted: "true" in quotes is refused as a string where a boolean is
  // expected.
  std::optional<bool> b;
  // 4294967296 is 2^32, one more than fits. A whole number outside the range is an "invalid
  // value", while a number with a fraction or exponent is an "invalid type", so the two messages
  // must stay apart.
  std::optional<std::uint32_t> u32v;
  // The row sends -2147483649, one below the smallest 32-bit value, to check the lower bound as
  // u32v checks the upper one.
  std::optional<std::int32_t> i32v;
  // Both sides of the range are covered: 9223372036854775808 is one too large and fails, but the
  // same digits with a minus sign are the smallest 64-bit value and must come back unchanged. A
  // reader that parsed the digits as signed and negated afterwards would lose that last value.
  std::optional<std::int64_t> i64v;
  std::optional<std::uint64_t> u64v;
  std::optional<double> f;
  // Times are normalized to UTC, so 12:00:00+02:00 is written back as 10:00:00Z. The offset is
  // required: the same time without one ends in "premature end of input", and a date alone is "not
  // enough for unique date and time".
  std::optional<UtcDateTime> d;
  // Besides a plain word, a map whose only key is the word is accepted: {"started":null} reads as
  // "started". A map with two keys is refused, and a number is reported as not being a "variant
  // identifier".
  std::optional<Status> e;
  std::optional<Two> e2;
  std::optional<One> e1;
  // A lone string is not wrapped into a list of one: {"l":"x"} fails with "expected a sequence".
  std::optional<std::vector<std::string>> l;
  // Repeated keys are allowed here, unlike repeated fields of a record, and the last value wins.
  // The input b=1, a=2, b=3 comes back as a=2, b=3, with the keys sorted because std::map orders
  // them. The mapped type is a plain string, so a null value is refused even though the member
  // itself is optional.
  std::optional<std::map<std::string, std::string>> m;
};
// Keys are written in the order of this list, and the expected texts of the Kinds rows depend on
// it. Adding a field here means adding its key, usually as null, to each successful Kinds row in
// both tables. For records read from an array the position in such a list also decides which
// member an element goes to.
PELMO_RECORD(Kinds, json::field("s", &Self::s), json::field("b", &Self::b),
             json::field("u32v", &Self::u32v), json::field("i32v", &Self::i32v),
             json::field("i64v", &Self::i64v), json::field("u64v", &Self::u64v),
             json::field("f", &Self::f), json::field("d", &Self::d), json::field("e", &Self::e),
             json::field("e2", &Self::e2), json::field("e1", &Self::e1), json::field("l", &Self::l),
             json::field("m", &Self::m))

enum Source { kText, kValue };

// One row of either table. The same shape serves both sources, since the source is chosen by the
// test and not by the row.
struct ReadingCase {
  // Must be one of the names that run() compares against; any other name makes the row fail.
  const char* type;
  // Held as std::string and not as a literal pointer because the nesting rows compute their text
  // with test::nested_arrays.
  std::string input;
  // "OK <compact JSON written back>" or "ERR <error text>".
  std::string expected;
};

template <class T>
std::string read_and_write(Source source, const std::string& input) {
  // Writing the value back shows what the reader decided and not only that it succeeded: a missing
  // forceRefresh appears as false, a missing accountId as null, and unknown keys such as "extra"
  // are gone. The prefixes keep a written value from being mistaken for an error text.
  auto shown = [](const Expected<T, std::string>& r) {
    return r ? "OK " + json::to_json(*r) : "ERR " + r.error();
  };
  // Parsing and typed reading happen in one call here, which is how a type error can still name a
  // position. {"success":true} is 16 characters long, and the missing `message` is reported at
  // column 16, where the closing brace ends the record.
  if (source == kText) return shown(json::from_text<T>(input));
  // This source works in two steps: the text becomes a generic value first, and only then is it
  // read as T. The positions are gone by the second step, so the expected errors carry none.
  json::ParsedArgument argument = json::parse_argument_text(input);
  // The repeated keys travel beside the value, because an object that holds one entry per key
  // can't show that a key came twice. Without this argument the rows with two "authToken" or two
  // "username" keys could not expect "duplicate field". A repeated unknown key, such as "x", is
  // still accepted, and so is a repeated key inside the map member.
  return shown(json::from_value<T>(argument.value, &argument.repeated));
}

// Maps the type name of a row, known only at run time, to a template instantiation, which must be
// fixed at compile time. A row for a new record type therefore needs a branch here as well.
std::string run(Source source, const ReadingCase& c) {
  // Copied into a std::string so that the comparisons below compare characters and not the
  // addresses of literals.
  std::string t = c.type;
  // Most of the syntax rows use this record. Its array form needs all three elements, so
  // [true,"m"] is an "invalid length 2" although accountId may be left out of the object form.
  if (t == "RemoteAuthRegisterOutput")
    return read_and_write<RemoteAuthRegisterOutput>(source, c.input);
  // forceRefresh has a default and is not optional: ["t","u"] is complete and gives false, but an
  // explicit null is refused with "expected a boolean".
  if (t == "RemoteAuthVerifyTokenInput")
    return read_and_write<RemoteAuthVerifyTokenInput>(source, c.input);
  // Covers a record inside a record. The inner one follows the same rules: "account":["u"] is read
  // by position, so "u" lands on uid, the first field, and fails as "expected u64" and not as a
  // missing username.
  if (t == "RemoteAuthLoginOutput") return read_and_write<RemoteAuthLoginOutput>(source, c.input);
  // A bare list with no record around it. A map in its place is reported at column 0, before any
  // character is consumed.
  if (t == "VecString") return read_and_write<std::vector<std::string>>(source, c.input);
  if (t == "Kinds") return read_and_write<Kinds>(source, c.input);
  // Reading into generic JSON applies no field rules, which leaves only the parser's nesting
  // limit: 128 arrays inside each other pass and 129 fail, in the text source at column 129.
  if (t == "Json") return read_and_write<nlohmann::json>(source, c.input);
  // Starts with neither "OK" nor "ERR", so a mistyped name in a table can't match its expected
  // text, and the failure shows the name.
  return "unknown type " + t;
}

// Replies, pipe messages and files: errors carry the position.
const ReadingCase kTextCases[] = {
    {"RemoteAuthRegisterOutput",
     R"rec({"success":true,"message":"m","accountId":17,"extra":{"nested":[1,{"deep":[null]}]}})rec",
     R"rec(OK {"success":true,"message":"m","accountId":17})rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":null})rec",
     R"rec(OK {"success":true,"message":"m","accountId":null})rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":5.0})rec",
     R"rec(ERR invalid type: floating point `5`, expected u64 at line 1 column 45)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":-1})rec",
     R"rec(ERR invalid value: integer `-1`, expected u64 at line 1 column 44)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":"5"})rec",
     R"rec(ERR invalid type: string "5", expected u64 at line 1 column 45)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true})rec",
     R"rec(ERR missing field `message` at line 1 column 16)rec"},
    {"RemoteAuthRegisterOutput", R"rec({})rec",
     R"rec(ERR missing field `success` at line 1 column 2)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":5})rec",
     R"rec(ERR invalid type: integer `5`, expected a string at line 1 column 12)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"success":false})rec",
     R"rec(ERR duplicate field `success` at line 1 column 25)rec"},
    {"RemoteAuthRegisterOutput",
     R"rec({"success":true,"message":"m","account_id":1,"AccountId":2})rec",
     R"rec(OK {"success":true,"message":"m","accountId":null})rec"},
    {"RemoteAuthRegisterOutput", R"rec([true,"m",null])rec",
     R"rec(OK {"success":true,"message":"m","accountId":null})rec"},
    {"RemoteAuthRegisterOutput", R"rec([true,"m"])rec",
     R"rec(ERR invalid length 2, expected struct RemoteAuthRegisterOutput with 3 elements at line 1 column 10)rec"},
    {"RemoteAuthRegisterOutput", R"rec([true,"m",null,4])rec",
     R"rec(ERR trailing characters at line 1 column 16)rec"},
    {"RemoteAuthRegisterOutput", R"rec([true,"m",null,])rec",
     R"rec(ERR trailing comma at line 1 column 16)rec"},
    {"RemoteAuthRegisterOutput", R"rec(null)rec",
     R"rec(ERR invalid type: null, expected struct RemoteAuthRegisterOutput at line 1 column 4)rec"},
    {"RemoteAuthRegisterOutput", R"rec("text")rec",
     R"rec(ERR invalid type: string "text", expected struct RemoteAuthRegisterOutput at line 1 column 6)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m"} {})rec",
     R"rec(ERR trailing characters at line 1 column 32)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m"}x)rec",
     R"rec(ERR trailing characters at line 1 column 31)rec"},
    {"RemoteAuthRegisterOutput", "{\"success\":true,\n \"message\":\"m\",\n \"accountId\": 1.5e3}",
     R"rec(ERR invalid type: floating point `1500`, expected u64 at line 3 column 19)rec"},
    {"RemoteAuthRegisterOutput", R"rec()rec",
     R"rec(ERR EOF while parsing a value at line 1 column 0)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true)rec",
     R"rec(ERR EOF while parsing an object at line 1 column 15)rec"},
    {"RemoteAuthRegisterOutput", R"rec([true,"m")rec",
     R"rec(ERR EOF while parsing a list at line 1 column 9)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":"ab)rec",
     R"rec(ERR EOF while parsing a string at line 1 column 14)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success" true})rec",
     R"rec(ERR expected `:` at line 1 column 12)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true "message":"m"})rec",
     R"rec(ERR expected `,` or `}` at line 1 column 17)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":tru})rec",
     R"rec(ERR expected ident at line 1 column 15)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":nul})rec",
     R"rec(ERR expected ident at line 1 column 15)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":})rec",
     R"rec(ERR expected value at line 1 column 12)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":"\q"})rec",
     R"rec(ERR invalid escape at line 1 column 14)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"accountId":01})rec",
     R"rec(ERR invalid number at line 1 column 15)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"accountId":1e999})rec",
     R"rec(ERR number out of range at line 1 column 18)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"accountId":18446744073709551616})rec",
     R"rec(ERR invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 33)rec"},
    {"RemoteAuthRegisterOutput",
     R"rec({"accountId":18446744073709551615,"success":true,"message":""})rec",
     R"rec(OK {"success":true,"message":"","accountId":18446744073709551615})rec"},
    {"RemoteAuthRegisterOutput", R"rec({5:1})rec",
     R"rec(ERR key must be a string at line 1 column 2)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":"\udc00"})rec",
     R"rec(ERR lone leading surrogate in hex escape at line 1 column 18)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":"\ud800x"})rec",
     R"rec(ERR unexpected end of hex escape at line 1 column 19)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"message":"\ud83d\ude00","success":false})rec",
     R"rec(OK {"success":false,"message":"😀","accountId":null})rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,})rec",
     R"rec(ERR trailing comma at line 1 column 17)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":false,"x":[1,]})rec",
     R"rec(ERR expected value at line 1 column 25)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":false,"x":{"a" 1}})rec",
     R"rec(ERR expected `:` at line 1 column 27)rec"},
    {"VecString", R"rec(["a" "b"])rec", R"rec(ERR expected `,` or `]` at line 1 column 6)rec"},
    {"VecString", R"rec(["a",])rec", R"rec(ERR trailing comma at line 1 column 6)rec"},
    {"VecString", R"rec(["a",1])rec",
     R"rec(ERR invalid type: integer `1`, expected a string at line 1 column 6)rec"},
    {"VecString", R"rec({"a":"b"})rec",
     R"rec(ERR invalid type: map, expected a sequence at line 1 column 0)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"authToken":"t","accountUsername":"u"})rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(["t","u"])rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(["t"])rec",
     R"rec(ERR invalid length 1, expected struct RemoteAuthVerifyTokenInput with 3 elements at line 1 column 5)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"authToken":"t"})rec",
     R"rec(ERR missing field `accountUsername` at line 1 column 17)rec"},
    {"RemoteAuthLoginOutput", R"rec({"success":true,"message":"m","authToken":"t"})rec",
     R"rec(ERR missing field `account` at line 1 column 46)rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":null})rec",
     R"rec(ERR invalid type: null, expected struct RemoteAuthAccountOutput at line 1 column 60)rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":{"username":"u"}})rec",
     R"rec(OK {"success":true,"message":"m","authToken":"t","account":{"uid":null,"username":"u","email":null,"donateCoin":null,"blocked":null}})rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":{"uid":-1,"username":"u"}})rec",
     R"rec(ERR invalid value: integer `-1`, expected u64 at line 1 column 65)rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":{}})rec",
     R"rec(ERR missing field `username` at line 1 column 58)rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":["u"]})rec",
     R"rec(ERR invalid type: string "u", expected u64 at line 1 column 60)rec"},
    {"Kinds", R"rec({"u32v":4294967296})rec",
     R"rec(ERR invalid value: integer `4294967296`, expected u32 at line 1 column 18)rec"},
    {"Kinds", R"rec({"i32v":-2147483649})rec",
     R"rec(ERR invalid value: integer `-2147483649`, expected i32 at line 1 column 19)rec"},
    {"Kinds", R"rec({"i64v":9223372036854775808})rec",
     R"rec(ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27)rec"},
    {"Kinds", R"rec({"i64v":-9223372036854775808})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":-9223372036854775808,"u64v":null,"f":null,"d":null,"e":null,"e2":null,"e1":null,"l":null,"m":null})rec"},
    {"Kinds", R"rec({"e":"Started"})rec",
     R"rec(ERR unknown variant `Started`, expected one of `started`, `validated`, `running`, `denied`, `expired`, `completed` at line 1 column 14)rec"},
    {"Kinds", R"rec({"e2":"C"})rec",
     R"rec(ERR unknown variant `C`, expected `A` or `B` at line 1 column 9)rec"},
    {"Kinds", R"rec({"e1":"C"})rec",
     R"rec(ERR unknown variant `C`, expected `A` at line 1 column 9)rec"},
    {"Kinds", R"rec({"e":5})rec",
     R"rec(ERR invalid type: integer `5`, expected variant identifier at line 1 column 6)rec"},
    {"Kinds", R"rec({"e":{"started":null}})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":null,"e":"started","e2":null,"e1":null,"l":null,"m":null})rec"},
    {"Kinds", R"rec({"m":{"b":"1","a":"2","b":"3"}})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":null,"e":null,"e2":null,"e1":null,"l":null,"m":{"a":"2","b":"3"}})rec"},
    {"Kinds", R"rec({"m":{"a":null}})rec",
     R"rec(ERR invalid type: null, expected a string at line 1 column 14)rec"},
    {"Kinds", R"rec({"m":[]})rec",
     R"rec(ERR invalid type: sequence, expected a map at line 1 column 5)rec"},
    {"Kinds", R"rec({"d":"2024-03-10T12:00:00+02:00"})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":"2024-03-10T10:00:00Z","e":null,"e2":null,"e1":null,"l":null,"m":null})rec"},
    {"Kinds", R"rec({"d":"2024-03-10T12:00:00"})rec",
     R"rec(ERR premature end of input at line 1 column 26)rec"},
    {"Kinds", R"rec({"d":"not a date"})rec",
     R"rec(ERR input contains invalid characters at line 1 column 17)rec"},
    {"Kinds", R"rec({"s":"tab\there \"q\" \\ \u0007"})rec",
     R"rec(OK {"s":"tab\there \"q\" \\ \u0007","b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":null,"e":null,"e2":null,"e1":null,"l":null,"m":null})rec"},
    {"Kinds", R"rec({"b":"true"})rec",
     R"rec(ERR invalid type: string "true", expected a boolean at line 1 column 11)rec"},
    {"Json", test::nested_arrays(128), "OK " + test::nested_arrays(128)},
    {"Json", test::nested_arrays(129), "ERR recursion limit exceeded at line 1 column 129"},
};

// Command arguments, already parsed by the shell: no positions.
const ReadingCase kValueCases[] = {
    {"RemoteAuthVerifyTokenInput", R"rec({"authToken":"t","accountUsername":"u"})rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(["t","u"])rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(["t"])rec",
     R"rec(ERR invalid length 1, expected struct RemoteAuthVerifyTokenInput with 3 elements)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(["t","u",true,4])rec",
     R"rec(ERR invalid length 4, expected fewer elements in array)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"authToken":"t"})rec",
     R"rec(ERR missing field `accountUsername`)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"authToken":null,"accountUsername":"u"})rec",
     R"rec(ERR invalid type: null, expected a string)rec"},
    {"RemoteAuthVerifyTokenInput",
     R"rec({"authToken":"t","accountUsername":"u","forceRefresh":null})rec",
     R"rec(ERR invalid type: null, expected a boolean)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec("t")rec",
     R"rec(ERR invalid type: string "t", expected struct RemoteAuthVerifyTokenInput)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec(null)rec",
     R"rec(ERR invalid type: null, expected struct RemoteAuthVerifyTokenInput)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"accountUsername":5,"authToken":[]})rec",
     R"rec(ERR invalid type: integer `5`, expected a string)rec"},
    {"RemoteAuthVerifyTokenInput",
     R"rec({"x":{"y":[1,2]},"authToken":"t","accountUsername":"u"})rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":-1})rec",
     R"rec(ERR invalid value: integer `-1`, expected u64)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":1.5})rec",
     R"rec(ERR invalid type: floating point `1.5`, expected u64)rec"},
    {"RemoteAuthRegisterOutput", R"rec({"success":true,"message":"m","accountId":1e3})rec",
     R"rec(ERR invalid type: floating point `1000`, expected u64)rec"},
    {"Kinds", R"rec({"e":"bogus"})rec",
     R"rec(ERR unknown variant `bogus`, expected one of `started`, `validated`, `running`, `denied`, `expired`, `completed`)rec"},
    {"Kinds", R"rec({"e":{"a":null,"b":null}})rec",
     R"rec(ERR invalid value: map, expected map with a single key)rec"},
    {"Kinds", R"rec({"e":5})rec",
     R"rec(ERR invalid type: integer `5`, expected variant identifier)rec"},
    {"Kinds", R"rec({"m":{"a":1}})rec",
     R"rec(ERR invalid type: integer `1`, expected a string)rec"},
    {"Kinds", R"rec({"d":"2024-03-10T12:00:00Z"})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":"2024-03-10T12:00:00Z","e":null,"e2":null,"e1":null,"l":null,"m":null})rec"},
    {"Kinds", R"rec({"d":"2024-03-10"})rec",
     R"rec(ERR input is not enough for unique date and time)rec"},
    {"Kinds", R"rec({"u32v":4294967296})rec",
     R"rec(ERR invalid value: integer `4294967296`, expected u32)rec"},
    {"Kinds", R"rec({"l":"x"})rec", R"rec(ERR invalid type: string "x", expected a sequence)rec"},
    {"Json", test::nested_arrays(128), "OK " + test::nested_arrays(128)},
    {"Json", test::nested_arrays(129), "ERR recursion limit exceeded"},
    {"RemoteAuthVerifyTokenInput",
     R"rec({"authToken":"t","accountUsername":"u","authToken":"t"})rec",
     R"rec(ERR duplicate field `authToken`)rec"},
    {"RemoteAuthLoginOutput",
     R"rec({"success":true,"message":"m","authToken":"t","account":{"username":"u","username":"v"}})rec",
     R"rec(ERR duplicate field `username`)rec"},
    {"RemoteAuthVerifyTokenInput", R"rec({"x":1,"authToken":"t","x":2,"accountUsername":"u"})rec",
     R"rec(OK {"authToken":"t","accountUsername":"u","forceRefresh":false})rec"},
    {"Kinds", R"rec({"m":{"b":"1","a":"2","b":"3"}})rec",
     R"rec(OK {"s":null,"b":null,"u32v":null,"i32v":null,"i64v":null,"u64v":null,"f":null,"d":null,"e":null,"e2":null,"e1":null,"l":null,"m":{"a":"2","b":"3"}})rec"},
};

TEST(RecordReading, FromText) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all failing rows, and the
  // printed input tells which row it was.
  for (const ReadingCase& c : kTextCases) EXPECT_EQ(run(kText, c), c.expected) << c.input;
}

// Some inputs fail with other words than in the text source, so texts can't be copied between the
// tables by just dropping the position. An array with one element too many is "trailing
// characters" in text, but here the whole array is already known and the message is "invalid
// length 4, expected fewer elements in array".
TEST(RecordReading, FromCommandArgument) {
  // The rows with 1.5 and 1e3 show that the generic value keeps whole numbers and floating point
  // apart: 1e3 is refused for a u64 as floating point `1000` and not converted.
  for (const ReadingCase& c : kValueCases) EXPECT_EQ(run(kValue, c), c.expected) << c.input;
}

}  // namespace
}  // namespace pelmo
