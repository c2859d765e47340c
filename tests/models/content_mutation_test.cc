// Content mutation inputs: read from the administration page's argument and
// written unchanged as the body of the service's create and update requests.
#include "models/content_mutation.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Table rows pair a reader with an input and the exact outcome: the record written back as JSON,
// or "error: " plus the message. Naming the read_as instantiations here lets rows for four record
// types sit in one RecordCase array. The tests after the table build records by hand to pin the
// written bytes, then send one record through both json::from_value and json::from_text. For
// slides, imagePath and legacyCopyKey may be absent or null and are written as null either way,
// while absent titles or descriptions become an empty map.
constexpr auto kSlideMutation = read_as<LauncherSlideMutationInput>;
// News has the longest layout, 17 members. Its dates are normalised to UTC when written:
// 10:00:00.5+02:00 becomes 08:00:00.500Z, and a zero fraction such as .000Z disappears. expiresAt
// may be null but publishedAt may not. Tags are a map from language to one text, so a list, number
// or null under a language is an error. The rows with a bad date or tag hold just that one key,
// because a bad value is reported before missing members are looked for.
constexpr auto kNewsMutation = read_as<LauncherNewsMutationInput>;
// The header item also carries the rows on key order. A parsed tree hands over its keys in
// ascending order, so {"isActive":"x","href":5} fails on href, while the same text read directly
// fails on isActive, at column 15 where "x" closes. No conversion is made for isActive: both
// "true" and 1 are refused.
constexpr auto kHeaderMutation = read_as<LauncherHeaderMenuItemMutationInput>;
// Of the four, this layout puts a required member, iconKey, ahead of the label map. ["discord"]
// therefore fails at position 2: position 0 is filled, the map at 1 falls back to empty, and href
// at 2 has no default.
constexpr auto kFloatingMutation = read_as<LauncherFloatingMenuItemMutationInput>;

// An array input is matched to members by position, and the reported length is the index of the
// first element that is missing and has no default. Maps have a default, optional texts do not:
// the slide array ["k"] stops at 1 for imagePath, although an object may leave that key out,
// whereas ["k",null,null,{}] skips descriptions at 4 and stops at 5 for isActive. News
// ["s","c","v"] passes over four maps and stops at 7. Reordering or adding members changes these
// numbers. Too many elements report the actual length instead. Errors from a value carry no line
// or column.
const test::RecordCase kContentMutationCases[] = {
    // ---- LauncherHeaderMenuItemMutationInput ----
    {"header item with only href and isActive", kHeaderMutation, From::kValue,
     R"({"isActive":true,"href":"/shop"})",
     R"({"labelTranslations":{},"href":"/shop","isActive":true})"},
    {"languages sorted, keys and texts untrimmed", kHeaderMutation, From::kValue,
     R"({"labelTranslations":{"fr":" Boutique ","EN":"Shop","en":""},"href":"","isActive":false})",
     R"({"labelTranslations":{"EN":"Shop","en":"","fr":" Boutique "},"href":"","isActive":false})"},
    {"isActive as text", kHeaderMutation, From::kValue, R"({"href":"/","isActive":"true"})",
     "error: invalid type: string \"true\", expected a boolean"},
    {"isActive as a number", kHeaderMutation, From::kValue, R"({"href":"/","isActive":1})",
     "error: invalid type: integer `1`, expected a boolean"},
    {"isActive missing", kHeaderMutation, From::kValue, R"({"href":"/"})",
     "error: missing field `isActive`"},
    {"an argument's keys are read in ascending order", kHeaderMutation, From::kValue,
     R"({"isActive":"x","href":5})", "error: invalid type: integer `5`, expected a string"},
    {"a text's keys are read as written", kHeaderMutation, From::kText,
     R"({"isActive":"x","href":5})",
     "error: invalid type: string \"x\", expected a boolean at line 1 column 15"},
    {"header item in array form", kHeaderMutation, From::kValue, R"([{"en":"Shop"},"/shop",true])",
     R"({"labelTranslations":{"en":"Shop"},"href":"/shop","isActive":true})"},
    {"header item empty array names position 1", kHeaderMutation, From::kValue, "[]",
     "error: invalid length 1, expected struct LauncherHeaderMenuItemMutationInput with 3 "
     "elements"},
    {"header item array too long", kHeaderMutation, From::kValue, R"([{},"/",true,1])",
     "error: invalid length 4, expected fewer elements in array"},
    {"header item null", kHeaderMutation, From::kValue, "null",
     "error: invalid type: null, expected struct LauncherHeaderMenuItemMutationInput"},

    // ---- LauncherSlideMutationInput ----
    {"slide without optional texts", kSlideMutation, From::kValue,
     R"({"imageKey":"hero","titles":{"en":"T"},"isActive":true})",
     R"({"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"titles":{"en":"T"},"descriptions":{},"isActive":true})"},
    {"slide with optional texts null", kSlideMutation, From::kValue,
     R"({"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"isActive":true})",
     R"({"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"isActive":true})"},
    {"keys that name no member are not sent on", kSlideMutation, From::kValue,
     R"({"id":"s1","orderIndex":4,"imageKey":"hero","imagePath":"/u/a.png","isActive":false})",
     R"({"imageKey":"hero","imagePath":"/u/a.png","legacyCopyKey":null,"titles":{},"descriptions":{},"isActive":false})"},
    {"a key in another letter case names no member", kSlideMutation, From::kValue,
     R"({"ImageKey":"hero","isActive":true})", "error: missing field `imageKey`"},
    {"slide map that is a list", kSlideMutation, From::kValue,
     R"({"imageKey":"k","titles":["a"],"isActive":true})",
     "error: invalid type: sequence, expected a map"},
    {"slide array of four names position 5", kSlideMutation, From::kValue, R"(["k",null,null,{}])",
     "error: invalid length 5, expected struct LauncherSlideMutationInput with 6 elements"},
    {"slide array with a missing optional element", kSlideMutation, From::kValue, R"(["k"])",
     "error: invalid length 1, expected struct LauncherSlideMutationInput with 6 elements"},

    // ---- LauncherNewsMutationInput ----
    {"news as the page sends it", kNewsMutation, From::kValue,
     R"({"slug":"spring","category":"event","severity":"info","titleTranslations":{"fr":"Printemps","en":"Spring"},"imageKey":"k","authorLabel":"Team","publishedAt":"2025-03-01T08:00:00.000Z","expiresAt":null,"isFeatured":false,"isPinned":true,"isActive":true})",
     R"({"slug":"spring","category":"event","severity":"info","titleTranslations":{"en":"Spring","fr":"Printemps"},"summaryTranslations":{},"bodyTranslations":{},"tagTranslations":{},"imageKey":"k","imagePath":null,"ctaLabelTranslations":{},"ctaUrl":null,"authorLabel":"Team","publishedAt":"2025-03-01T08:00:00Z","expiresAt":null,"isFeatured":false,"isPinned":true,"isActive":true})"},
    {"news dates converted to UTC", kNewsMutation, From::kValue,
     R"({"slug":"","category":"","severity":"","imageKey":"","authorLabel":"","publishedAt":"2025-03-01T10:00:00.5+02:00","expiresAt":"2025-03-02 08:00:00 utc","isFeatured":true,"isPinned":false,"isActive":false})",
     R"({"slug":"","category":"","severity":"","titleTranslations":{},"summaryTranslations":{},"bodyTranslations":{},"tagTranslations":{},"imageKey":"","imagePath":null,"ctaLabelTranslations":{},"ctaUrl":null,"authorLabel":"","publishedAt":"2025-03-01T08:00:00.500Z","expiresAt":"2025-03-02T08:00:00Z","isFeatured":true,"isPinned":false,"isActive":false})"},
    {"news publishedAt null", kNewsMutation, From::kValue,
     R"({"slug":"s","category":"c","severity":"v","imageKey":"k","authorLabel":"a","publishedAt":null,"isFeatured":false,"isPinned":false,"isActive":true})",
     "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
    {"news publishedAt that does not parse", kNewsMutation, From::kValue,
     R"({"publishedAt":"2025-13-01T00:00:00Z"})", "error: input is out of range"},
    {"news tags as a list", kNewsMutation, From::kValue,
     R"({"tagTranslations":{"en":["pvp","event"]}})",
     "error: invalid type: sequence, expected a string"},
    {"news tag as a number", kNewsMutation, From::kValue, R"({"tagTranslations":{"en":3}})",
     "error: invalid type: integer `3`, expected a string"},
    {"news tag null", kNewsMutation, From::kValue, R"({"tagTranslations":{"en":null}})",
     "error: invalid type: null, expected a string"},
    {"news array of three names position 7", kNewsMutation, From::kValue, R"(["s","c","v"])",
     "error: invalid length 7, expected struct LauncherNewsMutationInput with 17 elements"},

    // ---- LauncherFloatingMenuItemMutationInput ----
    {"floating item in array form", kFloatingMutation, From::kValue,
     R"(["discord",{"en":"Discord"},"https://d.example",true])",
     R"({"iconKey":"discord","labelTranslations":{"en":"Discord"},"href":"https://d.example","isActive":true})"},
    {"floating item array that ends after the icon", kFloatingMutation, From::kValue,
     R"(["discord"])",
     "error: invalid length 2, expected struct LauncherFloatingMenuItemMutationInput with 4 "
     "elements"},
    {"floating item without iconKey", kFloatingMutation, From::kValue,
     R"({"href":"/","isActive":true})", "error: missing field `iconKey`"},
    {"floating item that is a text", kFloatingMutation, From::kValue, R"("discord")",
     "error: invalid type: string \"discord\", expected struct "
     "LauncherFloatingMenuItemMutationInput"},
};

// The whole array is handed over at once, so a new row needs no test of its own.
TEST(ContentMutationRecords, CaseTable) { test::expect_cases(kContentMutationCases); }

// Starts from records filled in by hand, so that a mistake in reading cannot hide one in writing.
// Members must come out in the expected order, since whole strings are compared.
TEST(ContentMutationRecords, RequestBodyBytes) {
  // The values are picked for their written form: languages given as tr then en, a tab and a
  // control character inside texts, an offset of two hours on the date, and both a set and an
  // empty optional. Designated initialisers have to follow the declaration order of the struct.
  LauncherNewsMutationInput news{.slug = "spring-event",
                                 .category = "event",
                                 .severity = "high",
                                 .title_translations = {{"tr", "Bahar"}, {"en", "Spring"}},
                                 .summary_translations = {{"en", "Tab\there"}},
                                 .body_translations = {{"en", "\x01"}},
                                 .tag_translations = {},
                                 .image_key = "news-hero-1",
                                 .image_path = "/uploads/n.png",
                                 .cta_label_translations = {},
                                 .cta_url = "https://example.net/e",
                                 .author_label = "Team",
                                 .published_at = *parse_rfc3339("2025-03-01T10:00:00+02:00"),
                                 .expires_at = std::nullopt,
                                 .is_featured = false,
                                 .is_pinned = true,
                                 .is_active = true};
  EXPECT_EQ(
      json::to_json(news),
      R"({"slug":"spring-event","category":"event","severity":"high","titleTranslations":{"en":"Spring","tr":"Bahar"},"summaryTranslations":{"en":"Tab\there"},"bodyTranslations":{"en":"\u0001"},"tagTranslations":{},"imageKey":"news-hero-1","imagePath":"/uploads/n.png","ctaLabelTranslations":{},"ctaUrl":"https://example.net/e","authorLabel":"Team","publishedAt":"2025-03-01T08:00:00Z","expiresAt":null,"isFeatured":false,"isPinned":true,"isActive":true})");
  // An empty map is written as {} and an empty optional as null, so both keys stay in the body
  // even when there is nothing to send.
  EXPECT_EQ(
      json::to_json(LauncherSlideMutationInput{.image_key = "hero",
                                               .image_path = std::nullopt,
                                               .legacy_copy_key = std::nullopt,
                                               .titles = {},
                                               .descriptions = {{"en", "D"}},
                                               .is_active = true}),
      R"({"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{"en":"D"},"isActive":true})");
  // Even an empty label map keeps its key, and false is written out like any other value.
  EXPECT_EQ(json::to_json(LauncherHeaderMenuItemMutationInput{
                .label_translations = {}, .href = "/", .is_active = false}),
            R"({"labelTranslations":{},"href":"/","isActive":false})");
  // The icon key comes first here, matching the position it has in the array form.
  EXPECT_EQ(
      json::to_json(LauncherFloatingMenuItemMutationInput{
          .icon_key = "x", .label_translations = {{"pl", "P"}}, .href = "/x", .is_active = true}),
      R"({"iconKey":"x","labelTranslations":{"pl":"P"},"href":"/x","isActive":true})");
}

// A record read from the page goes to the service exactly as read, and the
// body it makes reads back to the same record.
TEST(ContentMutationRecords, BodyReadsBackToTheSameRecord) {
  // The input leaves out several maps and optional texts, so their defaults have to survive the
  // trip too: they are written as {} and null and must read back as empty. The dates use nine and
  // six fractional digits, so any rounding on the way would show up in the final comparison.
  auto read = json::from_value<LauncherNewsMutationInput>(nlohmann::json::parse(
      R"({"slug":"s","category":"c","severity":"v","titleTranslations":{"ru":"b","de":"a"},"imageKey":"k","authorLabel":"a","publishedAt":"2025-03-01T08:00:00.123456789Z","expiresAt":"2025-03-02T08:00:00.000001Z","isFeatured":true,"isPinned":true,"isActive":true})"));
  // A fatal assertion, because the next line dereferences the result.
  ASSERT_TRUE(read) << read.error();
  // The second read takes the text path, so the two readers are checked against each other as well
  // as against the writer.
  auto again = json::from_text<LauncherNewsMutationInput>(json::to_json(*read));
  ASSERT_TRUE(again) << again.error();
  // Comparing records instead of strings covers each member that takes part in their equality,
  // without depending on how the input was laid out.
  EXPECT_EQ(*again, *read);
}

}  // namespace
}  // namespace pelmo
