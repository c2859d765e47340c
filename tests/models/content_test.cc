// Published content records: slides, news, menu entries and the small
// administration replies, read from service replies and written for the page.
#include "models/content.h"

#include <gtest/gtest.h>

#include "support/news_fixture.h"
#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

constexpr auto kSlideOutput = read_as<LauncherSlideOutput>;
// Accepts dates with a lower-case t and z, with a space in place of the T, or with an offset.
// Offsets are applied, so 08:00:00.000001-00:30 is written as 08:30:00.000001Z. Date errors are
// told apart by message: a date without a time is "not enough", while plain words are "invalid
// characters".
constexpr auto kNewsOutput = read_as<LauncherNewsOutput>;
constexpr auto kNewsList = read_as<std::vector<LauncherNewsOutput>>;
// A key that names no member, such as icon, is accepted and then missing from the output. In array
// form the label map at position 1 may be left out, so ["h1"] fails at 2, where href is required.
constexpr auto kHeaderOutput = read_as<LauncherHeaderMenuItemOutput>;
// The list comes out in the order it was read, without sorting or filtering: b stays ahead of a
// though both have order index 5, and the inactive entry is kept.
constexpr auto kHeaderList = read_as<std::vector<LauncherHeaderMenuItemOutput>>;
// iconKey is required in the object form. Its absence is noticed once the object has ended, so the
// column is that of the closing brace.
constexpr auto kFloatingOutput = read_as<LauncherFloatingMenuItemOutput>;
// A reply of {"deleted":false} reads successfully and keeps its false, so the caller has to look
// at the flag; a successful read alone does not mean that anything was deleted. An empty object is
// an error instead of counting as false.
constexpr auto kSlideDeleted = read_as<LauncherSlideDeleteOutput>;
// The four delete replies have the same form but stay separate types, because the struct name is
// part of the message. With a single member the message says "1 element", in the singular.
constexpr auto kNewsDeleted = read_as<LauncherNewsDeleteOutput>;
// Shows that even a record with one member can be read by position: [true] gives the same record
// as {"deleted":true}.
constexpr auto kHeaderDeleted = read_as<LauncherHeaderMenuItemDeleteOutput>;
// A bare number is neither an object nor an array, so the error names the struct as a whole and
// not its deleted member.
constexpr auto kFloatingDeleted = read_as<LauncherFloatingMenuItemDeleteOutput>;
// Both texts are required in an upload reply.
constexpr auto kSlideAsset = read_as<LauncherSlideAssetOutput>;
// imagePath must be a real text here: missing and null both fail, each with its own message. In
// the slide and news records the same key is optional, and null is fine.
constexpr auto kNewsAsset = read_as<LauncherNewsAssetOutput>;
// The count falls back to 0 when it is absent, in the object form and in the array form [true]
// alike. An explicit null is not the same as absent and is refused. The range is that of u32, so
// 4294967296, one above the maximum, and -1 are both reported as invalid values. The flag has no
// default.
constexpr auto kAccess = read_as<LauncherAdminAccessOutput>;

// The thirteen required keys of a news item, nothing else.
constexpr std::string_view kBareNews =
    R"({"id":"n1","slug":"s","category":"c","severity":"v","imageKey":"k","authorLabel":"a","publishedAt":"2025-03-01T08:00:00Z","isFeatured":false,"isPinned":false,"isActive":true,"orderIndex":1,"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:00:00Z"})";
// What the bare item turns into: the thirteen given keys plus five empty maps and three nulls, in
// the order of the 21 members. The full array row expects this same text, so the object and array
// forms are held to one result. A new member of the record has to be added here and to that array.
constexpr std::string_view kBareNewsWritten =
    R"({"id":"n1","slug":"s","category":"c","severity":"v","titleTranslations":{},"summaryTranslations":{},"bodyTranslations":{},"tagTranslations":{},"imageKey":"k","imagePath":null,"ctaLabelTranslations":{},"ctaUrl":null,"authorLabel":"a","publishedAt":"2025-03-01T08:00:00Z","expiresAt":null,"isFeatured":false,"isPinned":false,"isActive":true,"orderIndex":1,"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:00:00Z"})";

const test::RecordCase
    kContentCases[] =
        {
            // ---- LauncherSlideOutput ----
            {"slide with every key", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"hero-1","imagePath":"/uploads/s1.png","legacyCopyKey":"welcome","titles":{"en":"Welcome","fr":"Bienvenue"},"descriptions":{"en":"Hi"},"orderIndex":0,"isActive":true})",
             R"({"id":"s1","imageKey":"hero-1","imagePath":"/uploads/s1.png","legacyCopyKey":"welcome","titles":{"en":"Welcome","fr":"Bienvenue"},"descriptions":{"en":"Hi"},"orderIndex":0,"isActive":true})"},
            {"slide without maps and optional texts", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"hero-1","orderIndex":2,"isActive":false})",
             R"({"id":"s1","imageKey":"hero-1","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"orderIndex":2,"isActive":false})"},
            {"slide optional texts null", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","imagePath":null,"legacyCopyKey":null,"orderIndex":2,"isActive":false})",
             R"({"id":"s1","imageKey":"k","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"orderIndex":2,"isActive":false})"},
            {"languages are written in ascending order, a repeated one keeps the later text",
             kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","titles":{"ru":"Privet","en":"Hello","tr":"a","en":"Hi"},"descriptions":{"":" x "},"orderIndex":1,"isActive":true})",
             R"({"id":"s1","imageKey":"k","imagePath":null,"legacyCopyKey":null,"titles":{"en":"Hi","ru":"Privet","tr":"a"},"descriptions":{"":" x "},"orderIndex":1,"isActive":true})"},
            {"languages compare by bytes, not by letters", kSlideOutput, From::kText,
             "{\"id\":\"s1\",\"imageKey\":\"k\",\"titles\":{\"\u00e9\":\"1\",\"z\":\"2\",\"Z\":"
             "\"3\"},\"orderIndex\":1,\"isActive\":true}",
             "{\"id\":\"s1\",\"imageKey\":\"k\",\"imagePath\":null,\"legacyCopyKey\":null,"
             "\"titles\":{\"Z\":\"3\",\"z\":\"2\",\"\u00e9\":\"1\"},\"descriptions\":{},"
             "\"orderIndex\":1,\"isActive\":true}"},
            {"a map text that is null", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","titles":{"en":null}})",
             "error: invalid type: null, expected a string at line 1 column 45"},
            {"a map text that is a number", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","titles":{"en":"a","fr":2}})",
             "error: invalid type: integer `2`, expected a string at line 1 column 51"},
            {"a map that is null", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","titles":null})",
             "error: invalid type: null, expected a map at line 1 column 39"},
            {"order index negative", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","orderIndex":-9223372036854775808,"isActive":true})",
             R"({"id":"s1","imageKey":"k","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"orderIndex":-9223372036854775808,"isActive":true})"},
            {"order index with a fraction", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","orderIndex":3.0})",
             "error: invalid type: floating point `3`, expected i64 at line 1 column 42"},
            {"order index with an exponent", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","orderIndex":3e0})",
             "error: invalid type: floating point `3`, expected i64 at line 1 column 42"},
            {"order index as a string", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","orderIndex":"3"})",
             "error: invalid type: string \"3\", expected i64 at line 1 column 42"},
            {"order index above i64", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","orderIndex":9223372036854775808})",
             "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column "
             "58"},
            {"slide missing order index", kSlideOutput, From::kText,
             R"({"id":"s1","imageKey":"k","isActive":true})",
             "error: missing field `orderIndex` at line 1 column 42"},
            {"slide array form", kSlideOutput, From::kText,
             R"(["s1","k",null,"legacy",{"en":"T"},{},4,true])",
             R"({"id":"s1","imageKey":"k","imagePath":null,"legacyCopyKey":"legacy","titles":{"en":"T"},"descriptions":{},"orderIndex":4,"isActive":true})"},
            {"slide array that ends in the maps", kSlideOutput, From::kText,
             R"(["s1","k",null,null])",
             "error: invalid length 6, expected struct LauncherSlideOutput with 8 elements at line "
             "1 column 20"},
            {"slide array without the optional elements", kSlideOutput, From::kText,
             R"(["s1","k"])",
             "error: invalid length 2, expected struct LauncherSlideOutput with 8 elements at line "
             "1 column 10"},

            // ---- LauncherNewsOutput ----
            {"news with only its required keys", kNewsOutput, From::kText, kBareNews,
             kBareNewsWritten},
            {"news dates with offsets and fractions", kNewsOutput, From::kText,
             R"({"id":"n1","slug":"s","category":"c","severity":"v","imageKey":"k","authorLabel":"a","publishedAt":"2025-03-01T10:00:00+02:00","expiresAt":"2025-03-08 10:00:00.5Z","isFeatured":false,"isPinned":false,"isActive":true,"orderIndex":-5,"createdAt":"2025-03-01t08:00:00.000z","updatedAt":"2025-03-01T08:00:00.000001-00:30"})",
             R"({"id":"n1","slug":"s","category":"c","severity":"v","titleTranslations":{},"summaryTranslations":{},"bodyTranslations":{},"tagTranslations":{},"imageKey":"k","imagePath":null,"ctaLabelTranslations":{},"ctaUrl":null,"authorLabel":"a","publishedAt":"2025-03-01T08:00:00Z","expiresAt":"2025-03-08T10:00:00.500Z","isFeatured":false,"isPinned":false,"isActive":true,"orderIndex":-5,"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:30:00.000001Z"})"},
            {"news maps null", kNewsOutput, From::kText, R"({"id":"n1","titleTranslations":null})",
             "error: invalid type: null, expected a map at line 1 column 35"},
            {"news map with a null text", kNewsOutput, From::kText,
             R"({"id":"n1","titleTranslations":{"en":null}})",
             "error: invalid type: null, expected a string at line 1 column 41"},
            {"news tags given as a list", kNewsOutput, From::kText,
             R"({"id":"n1","tagTranslations":{"en":["a","b"]}})",
             "error: invalid type: sequence, expected a string at line 1 column 35"},
            {"news publishedAt without a time", kNewsOutput, From::kText,
             R"({"id":"n1","publishedAt":"2025-03-01"})",
             "error: input is not enough for unique date and time at line 1 column 37"},
            {"news expiresAt that is no date", kNewsOutput, From::kText,
             R"({"id":"n1","expiresAt":"next week"})",
             "error: input contains invalid characters at line 1 column 34"},
            {"news order index with a fraction", kNewsOutput, From::kText,
             R"({"id":"n1","orderIndex":3.0})",
             "error: invalid type: floating point `3`, expected i64 at line 1 column 27"},
            {"news array with only four elements", kNewsOutput, From::kText,
             R"(["n1","s","c","v"])",
             "error: invalid length 8, expected struct LauncherNewsOutput with 21 elements at line "
             "1 column 18"},
            {"news array that ends at the call-to-action label", kNewsOutput, From::kText,
             R"(["n1","s","c","v",{},{},{},{},"k",null])",
             "error: invalid length 11, expected struct LauncherNewsOutput with 21 elements at "
             "line 1 column 39"},
            {"news as a full array", kNewsOutput, From::kText,
             R"(["n1","s","c","v",{},{},{},{},"k",null,{},null,"a","2025-03-01T08:00:00Z",null,false,false,true,1,"2025-03-01T08:00:00Z","2025-03-01T08:00:00Z"])",
             kBareNewsWritten},
            {"news list whose third element lacks isPinned", kNewsList, From::kText,
             R"([{"id":"a","slug":"s","category":"c","severity":"v","imageKey":"k","authorLabel":"a","publishedAt":"2025-03-01T08:00:00Z","isFeatured":false,"isPinned":false,"isActive":true,"orderIndex":1,"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:00:00Z"},["b","s","c","v",{},{},{},{},"k",null,{},null,"a","2025-03-01T08:00:00Z",null,false,false,true,1,"2025-03-01T08:00:00Z","2025-03-01T08:00:00Z"],
{"id":"c","slug":"s","category":"c","severity":"v","imageKey":"k","authorLabel":"a","publishedAt":"2025-03-01T08:00:00Z","isFeatured":false,"isActive":true,"orderIndex":1,"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:00:00Z"}])",
             "error: missing field `isPinned` at line 2 column 241"},
            {"an empty news list", kNewsList, From::kText, "[]", "[]"},
            {"a news list that is an object", kNewsList, From::kText, "{}",
             "error: invalid type: map, expected a sequence at line 1 column 0"},

            // ---- Menu entries ----
            {"header menu entry",
             kHeaderOutput, From::kText, R"({"id":"h1","labelTranslations":{"fr":"Boutique","en":"Shop"},"href":"https://example.net/shop","orderIndex":2,"isActive":false,"icon":"cart"})", R"({"id":"h1","labelTranslations":{"en":"Shop","fr":"Boutique"},"href":"https://example.net/shop","orderIndex":2,"isActive":false})"},
            {"header menu list keeps order and inactive entries", kHeaderList, From::kText,
             R"([{"id":"b","href":"/b","orderIndex":5,"isActive":false},["a",{},"/a",5,true]])",
             R"([{"id":"b","labelTranslations":{},"href":"/b","orderIndex":5,"isActive":false},{"id":"a","labelTranslations":{},"href":"/a","orderIndex":5,"isActive":true}])"},
            {"header menu array form without the label map", kHeaderOutput, From::kText,
             R"(["h1"])",
             "error: invalid length 2, expected struct LauncherHeaderMenuItemOutput with 5 "
             "elements at line 1 column 6"},
            {"floating menu entry", kFloatingOutput, From::kText,
             R"({"id":"f1","iconKey":"discord","href":"https://discord.example","orderIndex":0,"isActive":true})",
             R"({"id":"f1","iconKey":"discord","labelTranslations":{},"href":"https://discord.example","orderIndex":0,"isActive":true})"},
            {"floating menu entry without iconKey", kFloatingOutput, From::kText,
             R"({"id":"f1","href":"h","orderIndex":0,"isActive":true})",
             "error: missing field `iconKey` at line 1 column 53"},

            // ---- Acknowledgements, uploads, access ----
            {"slide deleted false is passed on", kSlideDeleted, From::kText, R"({"deleted":false})",
             R"({"deleted":false})"},
            {"slide delete reply that is empty", kSlideDeleted, From::kText, "{}",
             "error: missing field `deleted` at line 1 column 2"},
            {"slide delete reply with a string", kSlideDeleted, From::kText,
             R"({"deleted":"true"})",
             "error: invalid type: string \"true\", expected a boolean at line 1 column 17"},
            {"news delete array of nothing", kNewsDeleted, From::kText, "[]",
             "error: invalid length 0, expected struct LauncherNewsDeleteOutput with 1 element at "
             "line 1 column 2"},
            {"header delete as an array", kHeaderDeleted, From::kText, "[true]",
             R"({"deleted":true})"},
            {"floating delete that is a number", kFloatingDeleted, From::kText, "1",
             "error: invalid type: integer `1`, expected struct "
             "LauncherFloatingMenuItemDeleteOutput at line 1 column 1"},
            {"slide upload reply", kSlideAsset, From::kText,
             R"({"imageKey":"upload","imagePath":"/uploads/a.png"})",
             R"({"imageKey":"upload","imagePath":"/uploads/a.png"})"},
            {"news upload reply without imagePath", kNewsAsset, From::kText,
             R"({"imageKey":"upload"})", "error: missing field `imagePath` at line 1 column 21"},
            {"news upload reply with imagePath null", kNewsAsset, From::kText,
             R"({"imageKey":"upload","imagePath":null})",
             "error: invalid type: null, expected a string at line 1 column 37"},
            {"access without a count", kAccess, From::kText,
             R"({"canManageLauncherContent":false})",
             R"({"canManageLauncherContent":false,"qualifyingCharacterCount":0})"},
            {"access as an array of one", kAccess, From::kText, "[true]",
             R"({"canManageLauncherContent":true,"qualifyingCharacterCount":0})"},
            {"access as an array of two", kAccess, From::kText, "[true,3]",
             R"({"canManageLauncherContent":true,"qualifyingCharacterCount":3})"},
            {"access count above u32", kAccess, From::kText,
             R"({"canManageLauncherContent":true,"qualifyingCharacterCount":4294967296})",
             "error: invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
            {"access count negative", kAccess, From::kText,
             R"({"canManageLauncherContent":true,"qualifyingCharacterCount":-1})",
             "error: invalid value: integer `-1`, expected u32 at line 1 column 62"},
            {"access count null", kAccess, From::kText,
             R"({"canManageLauncherContent":true,"qualifyingCharacterCount":null})",
             "error: invalid type: null, expected u32 at line 1 column 64"},
            {"access without the flag", kAccess, From::kText, R"({"qualifyingCharacterCount":2})",
             "error: missing field `canManageLauncherContent` at line 1 column 30"},
};

// Every row above goes through this one call, whichever record type its reader produces.
TEST(ContentRecords, CaseTable) { test::expect_cases(kContentCases); }

// Shortens the date members below. The parse result is dereferenced unchecked, so the text passed
// in must be a valid date and time.
UtcDateTime content_at(std::string_view text) { return *parse_rfc3339(text); }

// Checks the writer alone, without a reader in front of it, on each kind of member: texts, maps,
// optionals, dates, flags and numbers.
TEST(ContentRecords, WrittenForms) {
  // The four fractions are chosen to show how digits are grouped: none at all, nine digits, .5 and
  // .000001. The fr title is listed before en to show that the map sorts, and the texts hold
  // quotes, a line break and an accented letter, which are treated differently when escaped.
  LauncherNewsOutput news{.id = "n-7",
                          .slug = "spring-event",
                          .category = "event",
                          .severity = "high",
                          .title_translations = {{"fr", "F\u00eate"}, {"en", "Spring \"event\""}},
                          .summary_translations = {{"en", "Line\none"}},
                          .body_translations = {},
                          .tag_translations = {{"en", "event"}},
                          .image_key = "news-hero-1",
                          .image_path = "https://cdn.example.net/n-7.png",
                          .cta_label_translations = {{"en", "Join"}},
                          .cta_url = std::nullopt,
                          .author_label = "Team",
                          .published_at = content_at("2025-03-01T08:00:00Z"),
                          .expires_at = content_at("2025-03-08T08:00:00.123456789Z"),
                          .is_featured = true,
                          .is_pinned = false,
                          .is_active = true,
                          .order_index = -2,
                          .created_at = content_at("2025-02-28T12:00:00.5Z"),
                          .updated_at = content_at("2025-03-01T07:59:59.000001Z")};
  EXPECT_EQ(
      json::to_json(news),
      "{\"id\":\"n-7\",\"slug\":\"spring-event\",\"category\":\"event\",\"severity\":\"high\","
      "\"titleTranslations\":{\"en\":\"Spring \\\"event\\\"\",\"fr\":\"F\u00eate\"},"
      "\"summaryTranslations\":{\"en\":\"Line\\none\"},\"bodyTranslations\":{},"
      "\"tagTranslations\":{\"en\":\"event\"},\"imageKey\":\"news-hero-1\","
      "\"imagePath\":\"https://cdn.example.net/"
      "n-7.png\",\"ctaLabelTranslations\":{\"en\":\"Join\"},"
      "\"ctaUrl\":null,\"authorLabel\":\"Team\",\"publishedAt\":\"2025-03-01T08:00:00Z\","
      "\"expiresAt\":\"2025-03-08T08:00:00.123456789Z\",\"isFeatured\":true,\"isPinned\":false,"
      "\"isActive\":true,\"orderIndex\":-2,\"createdAt\":\"2025-02-28T12:00:00.500Z\","
      "\"updatedAt\":\"2025-03-01T07:59:59.000001Z\"}");

  // Each pair owns the written string, since to_json returns a temporary, while the expected side
  // can be a view of a literal that lives for the whole program. The floating list keeps f1 with
  // order index 1 ahead of f0 with 0: writing a list does not sort it. An empty list is written as
  // [] and not as null.
  const std::pair<std::string, std::string_view> others[] = {
      {json::to_json(LauncherSlideOutput{.id = "s1",
                                         .image_key = "hero",
                                         .image_path = std::nullopt,
                                         .legacy_copy_key = "welcome",
                                         .titles = {{"ru", "b"}, {"de", "a"}},
                                         .descriptions = {},
                                         .order_index = 3,
                                         .is_active = false}),
       R"({"id":"s1","imageKey":"hero","imagePath":null,"legacyCopyKey":"welcome","titles":{"de":"a","ru":"b"},"descriptions":{},"orderIndex":3,"isActive":false})"},
      {json::to_json(
           std::vector<LauncherFloatingMenuItemOutput>{{.id = "f1",
                                                        .icon_key = "x",
                                                        .label_translations = {},
                                                        .href = "/x",
                                                        .order_index = 1,
                                                        .is_active = true},
                                                       {.id = "f0",
                                                        .icon_key = "y",
                                                        .label_translations = {{"en", "Y"}},
                                                        .href = "/y",
                                                        .order_index = 0,
                                                        .is_active = false}}),
       R"([{"id":"f1","iconKey":"x","labelTranslations":{},"href":"/x","orderIndex":1,"isActive":true},{"id":"f0","iconKey":"y","labelTranslations":{"en":"Y"},"href":"/y","orderIndex":0,"isActive":false}])"},
      {json::to_json(LauncherAdminAccessOutput{.can_manage_launcher_content = true,
                                               .qualifying_character_count = 4}),
       R"({"canManageLauncherContent":true,"qualifyingCharacterCount":4})"},
      {json::to_json(LauncherNewsAssetOutput{.image_key = "k", .image_path = "https://x/a.png"}),
       R"({"imageKey":"k","imagePath":"https://x/a.png"})"},
      {json::to_json(std::vector<LauncherHeaderMenuItemOutput>{}), "[]"},
  };
  // These are non-fatal checks, so one wrong form does not keep the remaining ones from being
  // compared.
  for (const auto& [written, expected] : others) EXPECT_EQ(written, expected);
}

// Runs a large generated list through both readers and the writer. Besides its size it gives a
// check by exact text, which works only while the generator produces the same layout as the
// writer.
TEST(ContentRecords, TwoThousandItemNewsListReadsAndWritesBack) {
  // Item numbers start at 0, so the last of the 2000 items is news-1999.
  const std::string text = test::make_news_list_json(2000);
  auto list = json::from_text<std::vector<LauncherNewsOutput>>(text);
  ASSERT_TRUE(list) << list.error();
  // Fatal, because the checks that follow index up to element 1999.
  ASSERT_EQ(list->size(), 2000u);
  EXPECT_EQ((*list)[1999].id, "news-1999");
  // The first item has a negative order index, so the sign is carried through the round trip too.
  EXPECT_EQ((*list)[0].order_index, -5);
  // Confirms that escapes were decoded while reading: the text holds a real line break, and the
  // dash and é as UTF-8. The round trip below could not show this by itself, since text kept in
  // escaped form might also come back unchanged.
  EXPECT_EQ((*list)[1].body_translations.at("en"), "Line one\nLine two \u2014 caf\u00e9 1 (en)");
  // Byte for byte equality requires the generated text to have its keys in member order, languages
  // sorted, dates in the shortest UTC form and no spaces between tokens. A change to the generator
  // or to the member order can break this line even if reading is still correct.
  EXPECT_EQ(json::to_json(*list), text);

  // The same list as the page's parsed argument tree reads to the same records.
  auto from_tree = json::from_value<std::vector<LauncherNewsOutput>>(nlohmann::json::parse(text));
  // Must hold before the comparison below dereferences the result.
  ASSERT_TRUE(from_tree) << from_tree.error();
  // The tree lists each object's keys alphabetically and not in member order, so equality here
  // also shows that members are found by name and that the order of keys does not affect the
  // record.
  EXPECT_EQ(*from_tree, *list);
}

// Two sound items come before the bad one, so the failure arises after part of the list has
// already been read.
TEST(ContentRecords, ABadElementLeavesNoPartialList) {
  // Three items are the smallest list here that has a first, a middle and a last element; the copy
  // is not const because it is edited below.
  std::string text = test::make_news_list_json(3);
  // Break the last item's publication date.
  const auto pos = text.rfind("\"publishedAt\":\"2025");
  // The pattern up to and including the quote that opens the date is 15 characters long: 13 for
  // the quoted key, one for the colon and one for the quote. The replacement therefore lands on
  // the year, turning 2025 into 20x5. Four characters replace four, so the rest of the text keeps
  // its position. This relies on the generator writing no space after the colon and giving the
  // last item a date in 2025.
  text.replace(pos + 15, 4, "20x5");
  // The result holds either a list or an error, so with one bad item there is no way to reach the
  // two that were read before it.
  auto list = json::from_text<std::vector<LauncherNewsOutput>>(text);
  // Fatal, because error() is read next and is meaningful only when the read has failed.
  ASSERT_FALSE(list);
  // rfind with start position 0 can match nowhere but at the beginning, which makes this a test
  // for a prefix. The column itself is left out, since it depends on the length of the generated
  // items.
  EXPECT_EQ(list.error().rfind("input contains invalid characters at line 1 column ", 0), 0u)
      << list.error();
}

}  // namespace
}  // namespace pelmo
