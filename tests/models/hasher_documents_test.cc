/*
 * Checks how the hasher's scan result, its nested parts and its progress snapshot are read from
 * JSON. Each test is a table of name, input and expected text: the value written back as compact
 * JSON, or the exact error message with its column. Shared strings hold the larger inputs and
 * their expected forms, so the same summary text serves both the whole-document cases and the
 * summary's own. Together the cases fix which members may be absent, which may be null, how the
 * array forms map to members, and which error is reported first.
 */
#include "models/hasher_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/read_cases.h"

namespace pelmo {
namespace {

using test::ReadCase;

// A scan result in the form the hasher writes it, with the keys the launcher
// skips (schemaVersion, clientRoot, scannedAt, manifest, bytesToDownload,
// actualBlake3).
const std::string kHasherScanResult =
    R"({"schemaVersion":"pelmo-ruvo-client-scan.v1","clientRoot":"C:\\Games\\Ruvo","scannedAt":"2025-03-01T08:00:00.001500Z",)"
    R"("manifest":{"channel":"live","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","minimumLauncherVersion":null,"hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","releaseNotes":[],"excludedPaths":[".pelmo-updater"],"repairIfMissingPaths":[],"signature":{"algorithm":"ed25519","keyId":"k1","signature":"c2ln"}},)"
    R"("summary":{"expectedFiles":2,"healthyFiles":1,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":1,"bytesToDownload":7,"diagnostics":{"missingFiles":1,"sizeMismatchFiles":0,"cacheHitFiles":1,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0}},)"
    R"("files":[{"path":"bin/game.exe","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":3,"actualBlake3":"ab","status":"healthy","usedCachedHash":true,"verificationCause":"cache_hit"},)"
    R"({"path":"data/a.pak","policy":"critical","expectedSize":7,"expectedBlake3":"cd","actualSize":null,"actualBlake3":null,"status":"missing","usedCachedHash":false,"verificationCause":"missing"}],)"
    R"("repairActions":[{"path":"data/a.pak","policy":"critical","reason":"missing","expectedSize":7,"expectedBlake3":"cd","blobPath":"blobs/cd"}]})";

// The expected form follows the writer's member order, files, summary, then repair actions,
// whereas the input has the summary first. Reading therefore does not depend on member order in an
// object. An absent size such as that of "data/a.pak" stays as an explicit null.
const std::string kScanRead =
    R"({"files":[{"path":"bin/game.exe","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":3,"status":"healthy","usedCachedHash":true,"verificationCause":"cache_hit"},)"
    R"({"path":"data/a.pak","policy":"critical","expectedSize":7,"expectedBlake3":"cd","actualSize":null,"status":"missing","usedCachedHash":false,"verificationCause":"missing"}],)"
    R"("summary":{"expectedFiles":2,"healthyFiles":1,"missingFiles":1,"modifiedFiles":0,"criticalMismatches":1,"diagnostics":{"missingFiles":1,"sizeMismatchFiles":0,"cacheHitFiles":1,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0}},)"
    R"("repairActions":[{"path":"data/a.pak","policy":"critical","reason":"missing","expectedSize":7,"expectedBlake3":"cd","blobPath":"blobs/cd"}]})";

// 94 characters long, and several expected columns count on that. In the "summary twice" case, 11
// characters come before it, then a comma and the 9 characters of the second key, so the error is
// at 11 + 94 + 1 + 9 = 115. Editing this text shifts those columns.
const std::string kFiveCounts =
    R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0})";
// The same five counts after reading: the absent diagnostics become an object of six zeros, which
// is written out in full.
const std::string kFiveCountsRead =
    R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0,"diagnostics":{"missingFiles":0,"sizeMismatchFiles":0,"cacheHitFiles":0,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0}})";
// Built from kFiveCountsRead, so it must be defined after it. The absent file and repair lists are
// written as empty arrays.
const std::string kSummaryOnlyRead =
    R"({"files":[],"summary":)" + kFiveCountsRead + R"(,"repairActions":[]})";

TEST(QuilletOutput, Reads) {
  // Of the three members just the summary is required; the two lists default to empty when absent
  // but refuse null. Names are case-sensitive, so "Files" counts as unknown and its content is
  // skipped without being checked against the file result type. The array form defaults elements
  // too, which explains the odd length for "[]": the first element is filled by its default, and
  // the lack of the second, the summary, is reported as length 1, just as for "[[]]". White space
  // may follow the document, other text may not. Errors inside a file result surface with their
  // own column, before later members are read.
  const std::vector<ReadCase> cases = {
      {"as the hasher writes it", kHasherScanResult, kScanRead},
      {"followed by white space", kHasherScanResult + " \r\n\t", kScanRead},
      {"summary only", R"({"summary":)" + kFiveCounts + "}", kSummaryOnlyRead},
      {"files null", R"({"files":null,"summary":)" + kFiveCounts + "}",
       "invalid type: null, expected a sequence at line 1 column 13"},
      {"summary missing", R"({"files":[],"repairActions":[]})",
       "missing field `summary` at line 1 column 31"},
      {"files in other letter case", R"({"Files":[{"x":1}],"summary":)" + kFiveCounts + "}",
       kSummaryOnlyRead},
      {"summary twice", R"({"summary":)" + kFiveCounts + R"(,"summary":)" + kFiveCounts + "}",
       "duplicate field `summary` at line 1 column 115"},
      {"skipped members of any content",
       R"({"manifest":[1,{"a":null}],"scannedAt":"not a date","summary":)" + kFiveCounts +
           R"(,"files":[{"path":"p","policy":"optional","expectedSize":0,"expectedBlake3":"","actualSize":0,"actualBlake3":{"x":[]},"status":"modified"}]})",
       R"({"files":[{"path":"p","policy":"optional","expectedSize":0,"expectedBlake3":"","actualSize":0,"status":"modified","usedCachedHash":false,"verificationCause":null}],"summary":)" +
           kFiveCountsRead + R"(,"repairActions":[]})"},
      {"text after the document", R"({"summary":)" + kFiveCounts + "}x",
       "trailing characters at line 1 column 107"},
      {"array of two", "[[]," + kFiveCounts + "]", kSummaryOnlyRead},
      {"array of one", "[[]]",
       "invalid length 1, expected struct QuilletOutput with 3 elements at line 1 column 4"},
      {"empty array", "[]",
       "invalid length 1, expected struct QuilletOutput with 3 elements at line 1 column 2"},
      {"array of four", "[[]," + kFiveCounts + ",[],[]]",
       "trailing characters at line 1 column 103"},
      {"a failing file result", R"({"files":[{"path":"p"}],"summary":)" + kFiveCounts + "}",
       "missing field `policy` at line 1 column 22"},
      {"neither object nor array", R"("scan")",
       "invalid type: string \"scan\", expected struct QuilletOutput at line 1 column 6"},
  };
  // The type has to be named because the cases hold nothing but text, from which the compiler
  // could not deduce what to read.
  test::expect_text_cases<QuilletOutput>(cases);
}

TEST(QuilletSummary, Reads) {
  // All five counts are required, while the diagnostics may be absent but not null. The array form
  // follows the same rule: five elements pass, four fail, and a sixth supplies the diagnostics.
  // That sixth may itself be an array, so in [1,1,0,0,0,[0,0,5]] the inner 5 is the third counter
  // and becomes "cacheHitFiles". The column in "diagnostics null", 112, is the last letter of
  // null.
  const std::vector<ReadCase> cases = {
      {"five counts", kFiveCounts, kFiveCountsRead},
      {"the hasher's bytesToDownload skipped",
       R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0,"bytesToDownload":99})",
       kFiveCountsRead},
      {"diagnostics null",
       R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0,"diagnostics":null})",
       "invalid type: null, expected struct QuilletDiagnostics at line 1 column 112"},
      {"a count missing",
       R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0})",
       "missing field `criticalMismatches` at line 1 column 71"},
      {"array of five", "[1,1,0,0,0]", kFiveCountsRead},
      {"array of six", "[1,1,0,0,0,[0,0,5]]",
       R"({"expectedFiles":1,"healthyFiles":1,"missingFiles":0,"modifiedFiles":0,"criticalMismatches":0,"diagnostics":{"missingFiles":0,"sizeMismatchFiles":0,"cacheHitFiles":5,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0}})"},
      {"array of four", "[1,1,0,0]",
       "invalid length 4, expected struct QuilletSummary with 6 elements at line 1 column 9"},
      {"negative count", R"({"expectedFiles":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19"},
  };
  test::expect_text_cases<QuilletSummary>(cases);
}

// Every counter is written even when none was given, so an empty input and six explicit zeros
// yield the same text.
const std::string kNoDiagnostics =
    R"({"missingFiles":0,"sizeMismatchFiles":0,"cacheHitFiles":0,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0})";

TEST(QuilletDiagnostics, Reads) {
  // Each counter defaults to zero on its own, so an array may stop after any element: [1,2] sets
  // the first two counters and leaves four at zero. The array of six uses distinct values, so a
  // swap of two positions would show up. A default replaces an absent counter but not a null one,
  // and a repeated counter is refused even when both values are equal.
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", kNoDiagnostics},
      {"empty array", "[]", kNoDiagnostics},
      {"some counters", R"({"cacheMissFiles":4,"blake3MismatchFiles":1,"other":true})",
       R"({"missingFiles":0,"sizeMismatchFiles":0,"cacheHitFiles":0,"cacheMissFiles":4,"metadataChangedFiles":0,"blake3MismatchFiles":1})"},
      {"array prefix", "[1,2]",
       R"({"missingFiles":1,"sizeMismatchFiles":2,"cacheHitFiles":0,"cacheMissFiles":0,"metadataChangedFiles":0,"blake3MismatchFiles":0})"},
      {"array of six", "[1,2,3,4,5,6]",
       R"({"missingFiles":1,"sizeMismatchFiles":2,"cacheHitFiles":3,"cacheMissFiles":4,"metadataChangedFiles":5,"blake3MismatchFiles":6})"},
      {"array of seven", "[1,2,3,4,5,6,7]", "trailing characters at line 1 column 14"},
      {"counter null", R"({"cacheHitFiles":null})",
       "invalid type: null, expected u64 at line 1 column 21"},
      {"counter twice", R"({"cacheHitFiles":1,"cacheHitFiles":1})",
       "duplicate field `cacheHitFiles` at line 1 column 34"},
  };
  test::expect_text_cases<QuilletDiagnostics>(cases);
}

// Holds the five required members, then pastes the tail in before the closing brace. The tail must
// be empty or begin with a comma, or the text is not valid JSON. Its members land after the
// status, although the array form and the written output place the actual size before it.
std::string file_result_with(std::string_view tail) {
  return R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab","status":"modified")" +
         std::string(tail) + "}";
}

TEST(QuilletFileResult, Reads) {
  // Shared result of three inputs that say the same thing: optional members absent, optional
  // members null, and an array of six.
  const std::string bare =
      R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":null,"status":"modified","usedCachedHash":false,"verificationCause":null})";
  // The actual size and the cause accept both absence and null; the cached-hash flag defaults to
  // false when absent but refuses null. In the array form the status is sixth, so the optional
  // actual size before it still needs a placeholder: ["p","required",3,"ab",null,"modified"]
  // passes, and dropping the last element fails with length 5. Elements seven and eight may be
  // left out. Several failing inputs hold a single member, since a bad value stops the read before
  // absent required members are looked for. The column then points into that value: 19 is the
  // closing quote of "Healthy".
  const std::vector<ReadCase> cases = {
      {"every member",
       file_result_with(
           R"(,"actualSize":4,"usedCachedHash":true,"verificationCause":"blake3_mismatch")"),
       R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":4,"status":"modified","usedCachedHash":true,"verificationCause":"blake3_mismatch"})"},
      {"optional and defaulted members absent", file_result_with(""), bare},
      {"optional members null", file_result_with(R"(,"actualSize":null,"verificationCause":null)"),
       bare},
      {"cached-hash flag null", file_result_with(R"(,"usedCachedHash":null)"),
       "invalid type: null, expected a boolean at line 1 column 112"},
      {"status in other letter case", R"({"status":"Healthy"})",
       "unknown variant `Healthy`, expected one of `healthy`, `missing`, `modified` at line 1 "
       "column "
       "19"},
      {"cause outside its words", R"({"verificationCause":"cache_stale"})",
       "unknown variant `cache_stale`, expected one of `preserved_protected_config`, `missing`, "
       "`size_mismatch`, `cache_hit`, `cache_miss`, `metadata_changed`, `blake3_mismatch` at line "
       "1 "
       "column 34"},
      {"negative expected size", R"({"expectedSize":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {"expected size with a fraction", R"({"expectedSize":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
      {"largest expected size",
       R"({"path":"p","policy":"required","expectedSize":18446744073709551615,"expectedBlake3":"ab","status":"modified"})",
       R"({"path":"p","policy":"required","expectedSize":18446744073709551615,"expectedBlake3":"ab","actualSize":null,"status":"modified","usedCachedHash":false,"verificationCause":null})"},
      {"status missing",
       R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab"})",
       "missing field `status` at line 1 column 71"},
      {"path twice", R"({"path":"p","path":"p"})", "duplicate field `path` at line 1 column 18"},
      {"array of six", R"(["p","required",3,"ab",null,"modified"])", bare},
      {"array of seven", R"(["p","required",3,"ab",4,"modified",true])",
       R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":4,"status":"modified","usedCachedHash":true,"verificationCause":null})"},
      {"array of eight", R"(["p","required",3,"ab",null,"missing",false,"missing"])",
       R"({"path":"p","policy":"required","expectedSize":3,"expectedBlake3":"ab","actualSize":null,"status":"missing","usedCachedHash":false,"verificationCause":"missing"})"},
      {"array of five", R"(["p","required",3,"ab",null])",
       "invalid length 5, expected struct QuilletFileResult with 8 elements at line 1 column 28"},
      {"array of nine", R"(["p","required",3,"ab",null,"missing",false,null,0])",
       "trailing characters at line 1 column 50"},
  };
  test::expect_text_cases<QuilletFileResult>(cases);
}

TEST(QuilletRepairAction, Reads) {
  // Complete and already in the writer's member order, so it can stand for its own expected output
  // and for that of the array form.
  const std::string action =
      R"({"path":"data/a.pak","policy":"optional","reason":"size_mismatch","expectedSize":7,"expectedBlake3":"cd","blobPath":"blobs/cd"})";
  // Nothing is optional here, so the array form needs exactly the six elements that the object has
  // members, and five are refused. A missing member is noticed at the closing brace, as in column
  // 99 for "blobPath". The reason has its own set of three words, with "hash_mismatch" where the
  // verification cause uses "blake3_mismatch".
  const std::vector<ReadCase> cases = {
      {"object", action, action},
      {"array form", R"(["data/a.pak","optional","size_mismatch",7,"cd","blobs/cd"])", action},
      {"array of five", R"(["data/a.pak","optional","size_mismatch",7,"cd"])",
       "invalid length 5, expected struct QuilletRepairAction with 6 elements at line 1 column 48"},
      {"blob path missing",
       R"({"path":"data/a.pak","policy":"optional","reason":"missing","expectedSize":7,"expectedBlake3":"cd"})",
       "missing field `blobPath` at line 1 column 99"},
      {"path twice", R"({"path":"a","path":"a"})", "duplicate field `path` at line 1 column 18"},
      {"reason in other letter case", R"({"reason":"Hash_mismatch"})",
       "unknown variant `Hash_mismatch`, expected one of `missing`, `size_mismatch`, "
       "`hash_mismatch` "
       "at line 1 column 25"},
  };
  test::expect_text_cases<QuilletRepairAction>(cases);
}

TEST(ClientFileStatus, Reads) {
  // A word can come as a plain string or as an object whose one key is the word and whose value is
  // null; both are written back as the string. Matching is exact, so "Missing" is refused, with
  // the accepted words listed in the message in a fixed order.
  const std::vector<ReadCase> cases = {
      {"healthy", R"("healthy")", R"("healthy")"},
      {"missing", R"("missing")", R"("missing")"},
      {"modified", R"("modified")", R"("modified")"},
      {"one-key object", R"({"modified":null})", R"("modified")"},
      {"capital letter", R"("Missing")",
       "unknown variant `Missing`, expected one of `healthy`, `missing`, `modified` at line 1 "
       "column "
       "9"},
  };
  test::expect_text_cases<ClientFileStatus>(cases);
}

TEST(VerificationCause, Reads) {
  // Covers each accepted word once, so that a misspelt or dropped one fails by its own case.
  // "hash_mismatch" is refused here although it is valid as a repair reason: the two vocabularies
  // overlap in "missing" and "size_mismatch" but are separate types.
  const std::vector<ReadCase> cases = {
      {"preserved protected config", R"("preserved_protected_config")",
       R"("preserved_protected_config")"},
      {"missing", R"("missing")", R"("missing")"},
      {"size mismatch", R"("size_mismatch")", R"("size_mismatch")"},
      {"cache hit", R"("cache_hit")", R"("cache_hit")"},
      {"cache miss", R"("cache_miss")", R"("cache_miss")"},
      {"metadata changed", R"("metadata_changed")", R"("metadata_changed")"},
      {"blake3 mismatch", R"("blake3_mismatch")", R"("blake3_mismatch")"},
      {"one-key object", R"({"cache_hit":null})", R"("cache_hit")"},
      {"another word", R"("hash_mismatch")",
       "unknown variant `hash_mismatch`, expected one of `preserved_protected_config`, `missing`, "
       "`size_mismatch`, `cache_hit`, `cache_miss`, `metadata_changed`, `blake3_mismatch` at line "
       "1 "
       "column 15"},
  };
  test::expect_text_cases<VerificationCause>(cases);
}

// The snapshot uses snake_case names, unlike the camelCase scan result. Elapsed time is a
// floating-point number, so its zero is written as 0.0 while the counts are written as 0.
const std::string kNoProgress =
    R"({"files_total":0,"files_processed":0,"files_hashed":0,"bytes_hashed":0,"elapsed_seconds":0.0,"started":false,"finished":false})";

TEST(HasherProgressSnapshot, Reads) {
  // Every member has a default, so "{}" and "[]" read as a snapshot with nothing done. Misnamed
  // keys lead to the same result without an error: "filesTotal" is unknown and skipped, leaving
  // the total at 0. An empty or cut-off text is different and gives an EOF error, so a
  // half-written snapshot is not mistaken for zero progress. Seconds accept whole numbers and
  // exponents, as 12 becomes 12.0 and -2.5e-1 becomes -0.25, and may be negative. Counts refuse
  // signs below zero, fractions and null, and flags accept neither 1 nor "true" in quotes.
  const std::vector<ReadCase> cases = {
      {"as the hasher writes it",
       R"({"schema_version":"pelmo-ruvo-quillet-progress.v1","files_total":10,"files_processed":4,"files_hashed":3,"bytes_hashed":4096,"elapsed_seconds":1.5,"started":true,"finished":false})",
       R"({"files_total":10,"files_processed":4,"files_hashed":3,"bytes_hashed":4096,"elapsed_seconds":1.5,"started":true,"finished":false})"},
      {"empty object", "{}", kNoProgress},
      {"empty array", "[]", kNoProgress},
      {"array of three", "[3,2,1]",
       R"({"files_total":3,"files_processed":2,"files_hashed":1,"bytes_hashed":0,"elapsed_seconds":0.0,"started":false,"finished":false})"},
      {"array of seven", "[1,1,1,1,2,true,true]",
       R"({"files_total":1,"files_processed":1,"files_hashed":1,"bytes_hashed":1,"elapsed_seconds":2.0,"started":true,"finished":true})"},
      {"array of eight", "[1,1,1,1,2,true,true,0]", "trailing characters at line 1 column 22"},
      {"whole seconds", R"({"elapsed_seconds":12})",
       R"({"files_total":0,"files_processed":0,"files_hashed":0,"bytes_hashed":0,"elapsed_seconds":12.0,"started":false,"finished":false})"},
      {"negative seconds with an exponent", R"({"elapsed_seconds":-2.5e-1})",
       R"({"files_total":0,"files_processed":0,"files_hashed":0,"bytes_hashed":0,"elapsed_seconds":-0.25,"started":false,"finished":false})"},
      {"seconds as text", R"({"elapsed_seconds":"1"})",
       "invalid type: string \"1\", expected f64 at line 1 column 22"},
      {"seconds cut off", R"({"elapsed_seconds":)",
       "EOF while parsing a value at line 1 column 19"},
      {"negative count", R"({"files_processed":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {"count with a fraction", R"({"files_processed":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 22"},
      {"count null", R"({"files_processed":null})",
       "invalid type: null, expected u64 at line 1 column 23"},
      {"flag as a number", R"({"started":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {"flag as text", R"({"started":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {"key twice with equal values", R"({"finished":true,"finished":true})",
       "duplicate field `finished` at line 1 column 27"},
      {"camel-case keys are not the snapshot's", R"({"filesTotal":5,"elapsedSeconds":1})",
       kNoProgress},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"cut off mid-write", R"({"files_total":10,"files_pro)",
       "EOF while parsing a string at line 1 column 28"},
      {"neither object nor array", "0",
       "invalid type: integer `0`, expected struct HasherProgressSnapshot at line 1 column 1"},
  };
  test::expect_text_cases<HasherProgressSnapshot>(cases);
}

}  // namespace
}  // namespace pelmo
