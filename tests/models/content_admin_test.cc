// Content administration payloads, read from the page's `payload` argument.
// They have no written form of their own; the tables show what was read
// through the engine's compact writer.
#include "models/content_admin.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace pelmo {
namespace {

using test::From;
using test::read_as;

// Each constant is a reader for one payload type. All share one signature, taking the source and
// the JSON text and giving back one text: the record written out again, or "error: " and the
// message. That lets a single table hold rows for different types.
constexpr auto kAuth = read_as<LauncherAdminAuthInput>;
// A create payload is the credentials and the new item. Leaving out a field of the item is not the
// same for all of them: without imagePath the slide is written with null and without titles with
// an empty object, but without imageKey the whole payload is refused.
constexpr auto kSlideCreate = read_as<LauncherAdminSlideCreateInput>;
// An update puts the identifier between the credentials and the item. The array form relies on
// that order, having no keys: [["tok","admin"],"s1",[...]] fills auth, slideId and slide in turn.
constexpr auto kSlideUpdate = read_as<LauncherAdminSlideUpdateInput>;
// A delete carries the identifier alone beside the credentials. Unknown keys are skipped, so an
// identifier under another payload's key is not reported as such: slideId sent to the news delete
// ends as a missing newsId.
constexpr auto kSlideDelete = read_as<LauncherAdminSlideDeleteInput>;
// A reorder takes the list as it comes. Repeats stay (n3, n1, n3 comes back unchanged) and an
// empty list is accepted, but null is not a list, and one number among the texts refuses the whole
// payload.
constexpr auto kSlideReorder = read_as<LauncherAdminSlideReorderInput>;
// An upload names a file by its path, which has to be a text; null is refused. Backslashes are
// escaped in the JSON on both sides, so each pair in the rows stands for a single one in the path.
constexpr auto kSlideUpload = read_as<LauncherSlideAssetUploadInput>;
constexpr auto kNewsCreate = read_as<LauncherAdminNewsCreateInput>;
constexpr auto kNewsUpdate = read_as<LauncherAdminNewsUpdateInput>;
constexpr auto kNewsDelete = read_as<LauncherAdminNewsDeleteInput>;
constexpr auto kNewsReorder = read_as<LauncherAdminNewsReorderInput>;
constexpr auto kNewsUpload = read_as<LauncherNewsAssetUploadInput>;
// The rows for the header and the floating menu share the keys itemId and itemIds, where those for
// slides and news have keys of their own, such as slideId and newsIds.
constexpr auto kHeaderCreate = read_as<LauncherAdminHeaderMenuCreateInput>;
constexpr auto kHeaderUpdate = read_as<LauncherAdminHeaderMenuUpdateInput>;
constexpr auto kHeaderDelete = read_as<LauncherAdminHeaderMenuDeleteInput>;
constexpr auto kHeaderReorder = read_as<LauncherAdminHeaderMenuReorderInput>;
constexpr auto kFloatingCreate = read_as<LauncherAdminFloatingMenuCreateInput>;
constexpr auto kFloatingUpdate = read_as<LauncherAdminFloatingMenuUpdateInput>;
constexpr auto kFloatingDelete = read_as<LauncherAdminFloatingMenuDeleteInput>;
constexpr auto kFloatingReorder = read_as<LauncherAdminFloatingMenuReorderInput>;

// Expected for the object form and the array form alike. The writer follows the record's field
// order, not the input's: authToken comes out first even where the text gave accountUsername
// first.
constexpr std::string_view kAuthWritten = R"({"authToken":"tok","accountUsername":"admin"})";

// A row holds its name, the reader, the source, the input and the expected text. Errors here carry
// no line and column, unlike those of a record read straight from text. Fields are read in the
// record's order and the first fault ends the reading, so a row with two faults expects only the
// earlier one. Arrays of the wrong length have two wordings: one that is too short names the
// record and its element count, one that is too long says only "expected fewer elements in array".
const test::RecordCase kContentAdminCases[] = {
    // ---- LauncherAdminAuthInput ----
    {"credentials", kAuth, From::kValue, R"({"accountUsername":"admin","authToken":"tok"})",
     kAuthWritten},
    {"credentials as an array, the token first", kAuth, From::kValue, R"(["tok","admin"])",
     kAuthWritten},
    {"blank credentials pass the reading", kAuth, From::kValue,
     R"({"authToken":"","accountUsername":"  "})", R"({"authToken":"","accountUsername":"  "})"},
    {"token null", kAuth, From::kValue, R"({"authToken":null,"accountUsername":"admin"})",
     "error: invalid type: null, expected a string"},
    {"both credentials missing names the token", kAuth, From::kValue, "{}",
     "error: missing field `authToken`"},
    {"credentials array of one", kAuth, From::kValue, R"(["tok"])",
     "error: invalid length 1, expected struct LauncherAdminAuthInput with 2 elements"},
    {"credentials array of three", kAuth, From::kValue, R"(["tok","admin","x"])",
     "error: invalid length 3, expected fewer elements in array"},

    // ---- Payloads ----
    {"slide create", kSlideCreate, From::kValue,
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"slide":{"imageKey":"hero","isActive":true}})",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"slide":{"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"isActive":true}})"},
    {"an error inside the item ends the payload", kSlideCreate, From::kValue,
     R"({"auth":["tok","admin"],"slide":{"isActive":true}})", "error: missing field `imageKey`"},
    {"auth without the account name", kNewsCreate, From::kValue,
     R"({"auth":{"authToken":"tok"},"news":["s","c","v",{},{},{},{},"k",null,{},null,"a","2025-03-01T08:00:00Z",null,false,false,true]})",
     "error: missing field `accountUsername`"},
    {"auth given as a text", kSlideDelete, From::kValue, R"({"auth":"tok","slideId":"s1"})",
     "error: invalid type: string \"tok\", expected struct LauncherAdminAuthInput"},
    {"auth is read before slideId whatever the text order", kSlideDelete, From::kValue,
     R"({"slideId":5,"auth":null})",
     "error: invalid type: null, expected struct LauncherAdminAuthInput"},
    {"delete without the identifier", kSlideDelete, From::kValue, R"({"auth":["tok","admin"]})",
     "error: missing field `slideId`"},
    {"delete without anything names auth", kHeaderDelete, From::kValue, "{}",
     "error: missing field `auth`"},
    {"news delete with a slide identifier", kNewsDelete, From::kValue,
     R"({"auth":["tok","admin"],"slideId":"s1"})", "error: missing field `newsId`"},
    {"extra keys are ignored", kFloatingDelete, From::kValue,
     R"({"item":{"href":5},"itemId":"f1","auth":["tok","admin"],"itemIds":7})",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"itemId":"f1"})"},
    {"an identifier given as a number", kHeaderDelete, From::kValue,
     R"({"auth":["tok","admin"],"itemId":12})",
     "error: invalid type: integer `12`, expected a string"},
    {"an empty reorder with blank credentials", kHeaderReorder, From::kValue,
     R"({"auth":{"authToken":"","accountUsername":""},"itemIds":[]})",
     R"({"auth":{"authToken":"","accountUsername":""},"itemIds":[]})"},
    {"reorder keeps the page's order and repeats", kNewsReorder, From::kValue,
     R"({"auth":["tok","admin"],"newsIds":["n3","n1","n3"]})",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"newsIds":["n3","n1","n3"]})"},
    {"a reorder list with a number among its texts", kSlideReorder, From::kValue,
     R"({"auth":["tok","admin"],"slideIds":["s1",3]})",
     "error: invalid type: integer `3`, expected a string"},
    {"a reorder list that is null", kFloatingReorder, From::kValue,
     R"({"auth":["tok","admin"],"itemIds":null})",
     "error: invalid type: null, expected a sequence"},
    {"update in array form with the credentials' array", kSlideUpdate, From::kValue,
     R"([["tok","admin"],"s1",["hero",null,null,{},{},false]])",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"slideId":"s1","slide":{"imageKey":"hero","imagePath":null,"legacyCopyKey":null,"titles":{},"descriptions":{},"isActive":false}})"},
    {"update array of two", kSlideUpdate, From::kValue, R"([["tok","admin"],"s1"])",
     "error: invalid length 2, expected struct LauncherAdminSlideUpdateInput with 3 elements"},
    {"update array of four", kHeaderUpdate, From::kValue,
     R"([["tok","admin"],"h1",[{},"/",true],null])",
     "error: invalid length 4, expected fewer elements in array"},
    {"floating update", kFloatingUpdate, From::kValue,
     R"({"itemId":"f1","item":{"iconKey":"x","href":"/x","isActive":true},"auth":["tok","admin"]})",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"itemId":"f1","item":{"iconKey":"x","labelTranslations":{},"href":"/x","isActive":true}})"},
    {"news upload", kNewsUpload, From::kValue,
     R"({"auth":["tok","admin"],"filePath":"C:\\Pictures\\a b.png"})",
     R"({"auth":{"authToken":"tok","accountUsername":"admin"},"filePath":"C:\\Pictures\\a b.png"})"},
    {"slide upload with the path null", kSlideUpload, From::kValue,
     R"({"auth":["tok","admin"],"filePath":null})", "error: invalid type: null, expected a string"},
};

TEST(ContentAdminRecords, CaseTable) { test::expect_cases(kContentAdminCases); }

// Every payload carries its own name and element count in the length error.
TEST(ContentAdminRecords, EachPayloadNamesItselfInTheLengthError) {
  // The count is of the payload's own fields, with the credentials as one of them: two for most,
  // three for the updates, which have both an identifier and an item. A field added to a payload
  // changes its number here. The credentials record has its length errors in the table above.
  const std::pair<test::ReadFn, std::string_view> payloads[] = {
      {kSlideCreate, "LauncherAdminSlideCreateInput with 2"},
      {kSlideUpdate, "LauncherAdminSlideUpdateInput with 3"},
      {kSlideDelete, "LauncherAdminSlideDeleteInput with 2"},
      {kSlideReorder, "LauncherAdminSlideReorderInput with 2"},
      {kSlideUpload, "LauncherSlideAssetUploadInput with 2"},
      {kNewsCreate, "LauncherAdminNewsCreateInput with 2"},
      {kNewsUpdate, "LauncherAdminNewsUpdateInput with 3"},
      {kNewsDelete, "LauncherAdminNewsDeleteInput with 2"},
      {kNewsReorder, "LauncherAdminNewsReorderInput with 2"},
      {kNewsUpload, "LauncherNewsAssetUploadInput with 2"},
      {kHeaderCreate, "LauncherAdminHeaderMenuCreateInput with 2"},
      {kHeaderUpdate, "LauncherAdminHeaderMenuUpdateInput with 3"},
      {kHeaderDelete, "LauncherAdminHeaderMenuDeleteInput with 2"},
      {kHeaderReorder, "LauncherAdminHeaderMenuReorderInput with 2"},
      {kFloatingCreate, "LauncherAdminFloatingMenuCreateInput with 2"},
      {kFloatingUpdate, "LauncherAdminFloatingMenuUpdateInput with 3"},
      {kFloatingDelete, "LauncherAdminFloatingMenuDeleteInput with 2"},
      {kFloatingReorder, "LauncherAdminFloatingMenuReorderInput with 2"},
  };
  for (const auto& [read, name] : payloads) {
    // One input serves all the payloads because each begins with auth. The outer array has a
    // single element, the credentials in array form, so auth is read without error and the next
    // field finds nothing left: length 1. Credentials that failed to read would give their own
    // error instead, and the payload's name would not appear. For the slide update the whole text
    // ends in "expected struct LauncherAdminSlideUpdateInput with 3 elements".
    EXPECT_EQ(read(From::kValue, R"([["tok","admin"]])"),
              "error: invalid length 1, expected struct " + std::string(name) + " elements");
  }
}

}  // namespace
}  // namespace pelmo
