/*
 * Checks how the hash cache document and its entries are read from JSON text and written back.
 * Each reading test is a table of name, input and expected text, where the expected text is
 * compact JSON for an accepted input and the exact error message for a refused one. The tables go
 * to a shared helper with the type to read as template argument. The writing tests build a
 * document in code and compare its indented JSON exactly, and the last one also reads that text
 * back.
 */
#include "models/hash_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/read_cases.h"

namespace pelmo {
namespace {

using test::ReadCase;

// Must stay above kDocument, which copies this text during its own initialisation. Strings at
// namespace scope in one source file are initialised in order of definition.
const std::string kEntries =
    R"({"bin/game.exe":{"size":3,"modifiedUnixSeconds":1700000000,"blake3":"ab"}})";
// Used both as input and as expected output, so it has to stay compact, with its members in the
// order the writer emits them and the date in UTC.
const std::string kDocument =
    R"({"schemaVersion":"pelmo-ruvo-client-hash-cache.v2","clientRoot":"C:\\Games\\Ruvo","manifestSignature":"live:2.4.0:1740816000:c2ln","generatedAt":"2025-03-01T08:00:00Z","entries":)" +
    kEntries + "}";
// Expected text when the optional members are absent: they are still written, the signature and
// date as null and the entries as an empty object.
const std::string kBareDocument =
    R"({"schemaVersion":"v2","clientRoot":"/g","manifestSignature":null,"generatedAt":null,"entries":{}})";

TEST(PersistedHashCacheDocument, Reads) {
  // An absent "entries" gives an empty map but an explicit null is refused, while the signature
  // and date accept both. The offset in 10:00:00+02:00 is converted, giving 08:00:00Z, and the
  // unknown "inventoryFingerprint" is skipped. A key repeated inside "entries" is a map key, so
  // the later one wins. In array form just the last element may be left out: four pass, three
  // fail. A bad value is reported before missing members: "yesterday" fails at column 26, its
  // closing quote, although "schemaVersion" is absent too.
  const std::vector<ReadCase> cases = {
      {"as the launcher writes it", kDocument, kDocument},
      {"as the hasher writes it, with its inventory fingerprint",
       "{\n  \"schemaVersion\": \"pelmo-ruvo-client-hash-cache.v2\",\n  \"clientRoot\": "
       "\"C:\\\\Games\\\\Ruvo\",\n  \"manifestSignature\": \"live:2.4.0:1740816000:c2ln\",\n  "
       "\"generatedAt\": \"2025-03-01T10:00:00+02:00\",\n  \"entries\": {\n    \"bin/game.exe\": "
       "{\n"
       "      \"size\": 3,\n      \"modifiedUnixSeconds\": 1700000000,\n      \"blake3\": \"ab\"\n "
       "   "
       "}\n  },\n  \"inventoryFingerprint\": \"00ff\"\n}",
       kDocument},
      {"required members only", R"({"schemaVersion":"v2","clientRoot":"/g"})", kBareDocument},
      {"optional members null",
       R"({"schemaVersion":"v2","clientRoot":"/g","manifestSignature":null,"generatedAt":null})",
       kBareDocument},
      {"schema version with blanks kept as written", R"({"schemaVersion":" v2 ","clientRoot":""})",
       R"({"schemaVersion":" v2 ","clientRoot":"","manifestSignature":null,"generatedAt":null,"entries":{}})"},
      {"a key twice in the entries keeps the later entry",
       R"({"schemaVersion":"v2","clientRoot":"/g","entries":{"A.pak":{"size":1,"blake3":"x"},"A.pak":{"size":2,"blake3":"y"}}})",
       R"({"schemaVersion":"v2","clientRoot":"/g","manifestSignature":null,"generatedAt":null,"entries":{"A.pak":{"size":2,"modifiedUnixSeconds":null,"blake3":"y"}}})"},
      {"entries null", R"({"schemaVersion":"v2","clientRoot":"/g","entries":null})",
       "invalid type: null, expected a map at line 1 column 54"},
      {"entries as an array", R"({"entries":[]})",
       "invalid type: sequence, expected a map at line 1 column 11"},
      {"client root missing", R"({"schemaVersion":"v2","entries":{}})",
       "missing field `clientRoot` at line 1 column 35"},
      {"schema version and client root missing", R"({"manifestSignature":"s"})",
       "missing field `schemaVersion` at line 1 column 25"},
      {"a date that is not one", R"({"generatedAt":"yesterday"})",
       "input contains invalid characters at line 1 column 26"},
      {"a failing entry", R"({"entries":{"a":{"size":1}}})",
       "missing field `blake3` at line 1 column 26"},
      {"byte-order mark", "\xEF\xBB\xBF" + kBareDocument, "expected value at line 1 column 1"},
      {"array of four", R"(["v2","/g",null,null])", kBareDocument},
      {"array of five", R"(["v2","/g",null,null,{}])", kBareDocument},
      {"array of three", R"(["v2","/g",null])",
       "invalid length 3, expected struct PersistedHashCacheDocument with 5 elements at line 1 "
       "column 16"},
      {"array of six", R"(["v2","/g",null,null,{},null])",
       "trailing characters at line 1 column 25"},
      {"null", "null",
       "invalid type: null, expected struct PersistedHashCacheDocument at line 1 column 4"},
      {"boolean", "false",
       "invalid type: boolean `false`, expected struct PersistedHashCacheDocument at line 1 column "
       "5"},
      {"cut off", R"({"schemaVersion":"v2","clientRoot":"/g","entries":{"a":)",
       "EOF while parsing a value at line 1 column 55"},
  };
  test::expect_text_cases<PersistedHashCacheDocument>(cases);
}

// Both arguments are pasted in as bare JSON tokens, so a caller can pass null, 1.0 or digits
// beyond the integer range and the reader meets them unchanged.
std::string entry_with(std::string_view size, std::string_view modified) {
  return R"({"size":)" + std::string(size) + R"(,"modifiedUnixSeconds":)" + std::string(modified) +
         R"(,"blake3":"ab"})";
}

TEST(PersistedHashCacheEntry, Reads) {
  // The size is unsigned and the time signed, both 64 bits wide, so 9223372036854775808 fits the
  // first but is one too large for the second. Even 1.0 is refused as a size. The time may be
  // absent in an object, yet the array form needs all three elements. Unlike map keys, a repeated
  // member is an error, raised at the end of the second key: column 16 in the "size twice" case,
  // before the missing "blake3" is noticed.
  const std::vector<ReadCase> cases = {
      {"object", entry_with("3", "1700000000"), entry_with("3", "1700000000")},
      {"time absent", R"({"size":3,"blake3":"ab"})", entry_with("3", "null")},
      {"negative time", entry_with("3", "-5"), entry_with("3", "-5")},
      {"smallest time", entry_with("3", "-9223372036854775808"),
       entry_with("3", "-9223372036854775808")},
      {"time past i64", entry_with("3", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {"size written as 1.0", entry_with("1.0", "0"),
       "invalid type: floating point `1`, expected u64 at line 1 column 11"},
      {"negative size", entry_with("-1", "0"),
       "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"largest size", entry_with("18446744073709551615", "0"),
       entry_with("18446744073709551615", "0")},
      {"upper-case digest kept", R"({"size":0,"blake3":"AB"})",
       R"({"size":0,"modifiedUnixSeconds":null,"blake3":"AB"})"},
      {"empty digest kept", R"({"size":0,"blake3":""})",
       R"({"size":0,"modifiedUnixSeconds":null,"blake3":""})"},
      {"digest null", R"({"size":0,"blake3":null})",
       "invalid type: null, expected a string at line 1 column 23"},
      {"size missing", R"({"blake3":"ab"})", "missing field `size` at line 1 column 15"},
      {"size twice", R"({"size":1,"size":1})", "duplicate field `size` at line 1 column 16"},
      {"array form", R"([3,-5,"ab"])", entry_with("3", "-5")},
      {"array of two", R"([3,null])",
       "invalid length 2, expected struct PersistedHashCacheEntry with 3 elements at line 1 column "
       "8"},
      {"text", R"("ab")",
       "invalid type: string \"ab\", expected struct PersistedHashCacheEntry at line 1 "
       "column 4"},
  };
  test::expect_text_cases<PersistedHashCacheEntry>(cases);
}

TEST(PersistedHashCacheDocument, WritesAnEmptyMapAsEmptyBraces) {
  PersistedHashCacheDocument document;
  document.schema_version = std::string(kHashCacheSchema);
  document.client_root = "C:\\Games\\Ruvo";
  // The comparison covers white space too: two-space indents, an empty map kept on one line and no
  // newline after the last brace.
  EXPECT_EQ(json::to_json_indented(document), R"({
  "schemaVersion": "pelmo-ruvo-client-hash-cache.v2",
  "clientRoot": "C:\\Games\\Ruvo",
  "manifestSignature": null,
  "generatedAt": null,
  "entries": {}
})");
}

TEST(PersistedHashCacheDocument, WritesEachEntryInKeyOrderAndReadsBack) {
  PersistedHashCacheDocument document;
  document.schema_version = std::string(kHashCacheSchema);
  document.client_root = "/games/ruvo";
  document.manifest_signature = "live:2.4.0:1740816000:c2ln";
  // Seconds since the Unix epoch, then nanoseconds: 1740816000 is 2025-03-01T08:00:00Z, and
  // 250000000 ns appears as .250 in the text.
  document.generated_at = UtcDateTime{1740816000, 250000000};
  // Added before "bin/game.exe" on purpose of the check below, where the entries come out sorted
  // by key and not in order of insertion.
  document.entries["data/a.pak"] = {7, std::nullopt, "cd"};
  document.entries["bin/game.exe"] = {3, -5, "ab"};
  const std::string text = json::to_json_indented(document);
  EXPECT_EQ(text, R"({
  "schemaVersion": "pelmo-ruvo-client-hash-cache.v2",
  "clientRoot": "/games/ruvo",
  "manifestSignature": "live:2.4.0:1740816000:c2ln",
  "generatedAt": "2025-03-01T08:00:00.250Z",
  "entries": {
    "bin/game.exe": {
      "size": 3,
      "modifiedUnixSeconds": -5,
      "blake3": "ab"
    },
    "data/a.pak": {
      "size": 7,
      "modifiedUnixSeconds": null,
      "blake3": "cd"
    }
  }
})");
  auto read = json::from_text<PersistedHashCacheDocument>(text);
  // Has to be fatal, since the next line dereferences the result, which holds a document just when
  // reading succeeded.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, document);
}

}  // namespace
}  // namespace pelmo
