/*
 * Checks that the manifest, file, policy, signature, summary and channel state types read from
 * JSON and write back as expected, down to the wording and column of an error. The read tests are
 * tables of ReadCase rows: a name, an input, and either the compact text the value must write or
 * the error message. Their inputs are glued together from namespace-scope strings that build on
 * one another, so those must stay in declaration order. Later tests fill records in code, write
 * them compact and indented, read them back, and check that copies do not follow changes to their
 * source.
 */
#include "models/update_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/read_cases.h"

namespace pelmo {
namespace {

using test::ReadCase;

// Removes the white space between tokens, keeping strings as they are.
std::string strip_layout(std::string_view text) {
  // Only a space and a line feed count as layout here, the two characters the indented writer puts
  // between tokens. A tab or carriage return outside a string would be kept and make the
  // comparison with the compact form fail.
  std::string out;
  bool in_string = false;
  // The loop keeps one bit of state, whether the current character lies inside a string. Quotes
  // switch it, so the blanks in a text such as "Back soon" survive while those after a colon are
  // dropped.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        // The character after a backslash is copied unseen, so an escaped quote does not end the
        // string. For \"quoted\" in a release note, in_string stays true throughout; without this
        // step the blanks after it would be taken for layout. The text must be complete JSON,
        // since a backslash is taken to have a character after it.
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

// Compact and in the writer's key order, so the same string serves as input and as expected
// output. It is 55 characters long and sits inside the larger manifests below, so a change in its
// length moves the error columns of the cases that embed it.
const std::string kSignature = R"({"algorithm":"ed25519","keyId":"k1","signature":"c2ln"})";
// One file entry in the form the writer gives it, 95 characters long. The full manifest and the
// failing second file case embed it, and the column in the latter counts past it.
const std::string kFile =
    R"({"path":"bin/game.exe","size":1024,"blake3":"ab12","blobPath":"blobs/ab12","policy":"critical"})";

// The columns show when an error is raised. A missing key is noticed at the closing brace, column
// 42 in that case, while a repeated key fails at the closing quote of its second appearance,
// column 28, before the value is read, so equal values do not help. In an array with too many
// elements the error points at the first surplus one: "x" begins at column 24.
TEST(UpdateManifestSignatureOutput, Reads) {
  // A row that reads well gives the text expected on writing, not an echo of its input. Reordered
  // keys, unknown keys and the array form therefore all end in kSignature, with the keys in
  // declared order and the unknown ones gone.
  const std::vector<ReadCase> cases = {
      {"object", kSignature, kSignature},
      {"any key order, unknown keys skipped",
       R"({"signature":"c2ln","note":{"a":[1,{"b":null}]},"keyId":"k1","algorithm":"ed25519"})",
       kSignature},
      {"array form", R"(["ed25519","k1","c2ln"])", kSignature},
      {"empty texts", R"({"algorithm":"","keyId":"","signature":""})",
       R"({"algorithm":"","keyId":"","signature":""})"},
      {"array too short", R"(["ed25519","k1"])",
       "invalid length 2, expected struct UpdateManifestSignatureOutput with 3 elements at line 1 "
       "column 16"},
      {"array too long", R"(["ed25519","k1","c2ln","x"])",
       "trailing characters at line 1 column 24"},
      {"missing key", R"({"algorithm":"ed25519","signature":"c2ln"})",
       "missing field `keyId` at line 1 column 42"},
      {"null text", R"({"algorithm":"ed25519","keyId":null,"signature":"c2ln"})",
       "invalid type: null, expected a string at line 1 column 35"},
      {"key twice", R"({"algorithm":"a","algorithm":"a","keyId":"k1","signature":"c2ln"})",
       "duplicate field `algorithm` at line 1 column 28"},
      {"neither object nor array", R"("ed25519")",
       "invalid type: string \"ed25519\", expected struct UpdateManifestSignatureOutput at line 1 "
       "column 9"},
  };
  test::expect_text_cases<UpdateManifestSignatureOutput>(cases);
}

TEST(UpdateManifestFileOutput, Reads) {
  // Places the size as raw JSON, so that numbers no integer type holds, or a quoted text, can be
  // tried. The part before it is 19 characters, so the value starts at column 20: -1 ends at
  // column 21 and 2.5 at column 22, which are the columns expected below.
  auto with_size = [](std::string_view size) {
    return R"({"path":"p","size":)" + std::string(size) +
           R"(,"blake3":"b","blobPath":"o","policy":"required"})";
  };
  // The size must be a whole number from 0 to 18446744073709551615. One more no longer fits 64
  // bits and is treated as floating point, which is why the message shows the rounded
  // 18446744073709552000. An exponent also makes a number floating point, even where its value is
  // whole: 1e3 is reported as 1000 and refused.
  const std::vector<ReadCase> cases = {
      {"object", kFile, kFile},
      {"array form", R"(["bin/game.exe",1024,"ab12","blobs/ab12","critical"])", kFile},
      {"policy in its one-key object form",
       R"({"path":"bin/game.exe","size":1024,"blake3":"ab12","blobPath":"blobs/ab12","policy":{"critical":null}})",
       kFile},
      {"largest size", with_size("18446744073709551615"),
       R"({"path":"p","size":18446744073709551615,"blake3":"b","blobPath":"o","policy":"required"})"},
      {"negative size", with_size("-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {"size with a fraction", with_size("2.5"),
       "invalid type: floating point `2.5`, expected u64 at line 1 column 22"},
      {"size with an exponent", with_size("1e3"),
       "invalid type: floating point `1000`, expected u64 at line 1 column 22"},
      {"size past u64", with_size("18446744073709551616"),
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 39"},
      {"size as text", with_size("\"1\""),
       "invalid type: string \"1\", expected u64 at line 1 column 22"},
      {"no default policy", R"({"path":"p","size":1,"blake3":"b","blobPath":"o"})",
       "missing field `policy` at line 1 column 49"},
      {"blobPath missing", R"({"path":"p","size":1,"blake3":"b","policy":"optional"})",
       "missing field `blobPath` at line 1 column 54"},
      {"policy word in other case",
       R"({"path":"p","size":1,"blake3":"b","blobPath":"o","policy":"Critical"})",
       "unknown variant `Critical`, expected one of `required`, `optional`, `critical` at line 1 "
       "column 68"},
      {"array too short", R"(["p",1,"b","o"])",
       "invalid length 4, expected struct UpdateManifestFileOutput with 5 elements at line 1 "
       "column 15"},
  };
  test::expect_text_cases<UpdateManifestFileOutput>(cases);
}

// A policy may be a plain word or an object with that word as its only key and null as its value,
// and both are written back as the plain word. The words are matched by exact letter case. With
// {"critical":1} the word is accepted and the value fails, hence column 13, where the 1 stands.
TEST(ClientFilePolicy, Reads) {
  const std::vector<ReadCase> cases = {
      {"required", R"("required")", R"("required")"},
      {"optional", R"("optional")", R"("optional")"},
      {"critical", R"("critical")", R"("critical")"},
      {"one-key object", R"({"optional":null})", R"("optional")"},
      {"one-key object with blanks", "{ \"critical\" : null }", R"("critical")"},
      {"capital letter", R"("Required")",
       "unknown variant `Required`, expected one of `required`, `optional`, `critical` at line 1 "
       "column 10"},
      {"one-key object with a value", R"({"critical":1})",
       "invalid type: integer `1`, expected unit at line 1 column 13"},
      {"null", "null", "invalid type: null, expected variant identifier at line 1 column 4"},
  };
  test::expect_text_cases<ClientFilePolicy>(cases);
}

// The required members only; the rest read as none and as empty lists.
const std::string kManifestHead =
    R"({"schemaVersion":"1","channel":"live","releaseVersion":"2.4.0","publishedAt":"2024-05-01T10:00:00Z",)";
// Leaves out minimumLauncherVersion, excludedPaths and repairIfMissingPaths, the three members
// that may be absent from an object. kManifestHead ends in a comma, so whatever follows it must
// begin with a key.
const std::string kMinimalManifest =
    kManifestHead +
    R"("hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","releaseNotes":[],"files":[],"signature":)" +
    kSignature + "}";
// What the minimal manifest becomes once read and written. The writer leaves no key out: an absent
// version becomes null and the two absent path lists become empty lists, each at its declared
// place. Several inputs below must end in exactly this text.
const std::string kMinimalManifestWritten =
    kManifestHead +
    R"("minimumLauncherVersion":null,"hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","excludedPaths":[],"repairIfMissingPaths":[],"releaseNotes":[],"files":[],"signature":)" +
    kSignature + "}";
// Holds a value for each member in the writer's order, so reading and writing must give back the
// same bytes. A member that was dropped or written out of order would show up here.
const std::string kFullManifest =
    kManifestHead +
    R"("minimumLauncherVersion":"1.2.0","hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","excludedPaths":["logs/"],"repairIfMissingPaths":["config.ini"],"releaseNotes":["Fixes"],"files":[)" +
    kFile + "],\"signature\":" + kSignature + "}";

// The minimal manifest with the given files.
std::string manifest_with_files(std::string_view files) {
  // The argument is placed as raw JSON and must bring its own brackets, which lets a case pass an
  // entry in array form or one that fails.
  return kManifestHead +
         R"("hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","releaseNotes":[],"files":)" +
         std::string(files) + ",\"signature\":" + kSignature + "}";
}

// The minimal manifest with one more member after the head.
std::string manifest_with(std::string_view member) {
  // The head appears in both parts, so it is cut from the front of the second one. The member
  // comes without a trailing comma, and may be several members joined by commas, as in the unknown
  // key case. The head is 100 characters long, so the member starts at column 101:
  // "excludedPaths": ends at 116 and its null at 120, the column expected below.
  return kManifestHead + std::string(member) + "," +
         manifest_with_files("[]").substr(kManifestHead.size());
}

// A bad value is reported as soon as it is read, before missing keys are looked for, so an object
// with nothing but a wrong publishedAt is enough for those cases. Missing keys are searched for at
// the closing brace in declaration order: with both channel and files absent, channel is the one
// named.
TEST(UpdateManifestOutput, Reads) {
  // Absent and null differ for the path lists: leaving excludedPaths out gives an empty list, but
  // null is an error. For minimumLauncherVersion both mean none. Bytes that are not UTF-8 fail in
  // a member that is kept and pass under an unknown key, whose value is skipped without that
  // check. White space may follow the document, but a second value may not.
  const std::vector<ReadCase> cases = {
      {"every member", kFullManifest, kFullManifest},
      {"any key order",
       R"({"signature":)" + kSignature +
           R"(,"files":[],"releaseNotes":[],"downloadBaseUrl":"https://cdn.example/","hashAlgorithm":"blake3","publishedAt":"2024-05-01T10:00:00Z","releaseVersion":"2.4.0","channel":"live","schemaVersion":"1"})",
       kMinimalManifestWritten},
      {"required members only", kMinimalManifest, kMinimalManifestWritten},
      {"minimum launcher version null", manifest_with(R"("minimumLauncherVersion":null)"),
       kMinimalManifestWritten},
      {"unknown key with a nested value, twice",
       manifest_with(R"("comment":{"a":[1,2]},"comment":{"b":"c"})"), kMinimalManifestWritten},
      {"excluded paths null", manifest_with(R"("excludedPaths":null)"),
       "invalid type: null, expected a sequence at line 1 column 120"},
      {"release notes missing",
       kManifestHead + R"("hashAlgorithm":"blake3","downloadBaseUrl":"d","files":[],"signature":)" +
           kSignature + "}",
       "missing field `releaseNotes` at line 1 column 226"},
      {"first missing key in declaration order",
       R"({"schemaVersion":"1","releaseVersion":"2","publishedAt":"2024-05-01T10:00:00Z","hashAlgorithm":"b","downloadBaseUrl":"d","releaseNotes":[],"signature":)" +
           kSignature + "}",
       "missing field `channel` at line 1 column 207"},
      {"key in other letter case is not the key",
       R"({"SchemaVersion":"1","channel":"live","releaseVersion":"2.4.0","publishedAt":"2024-05-01T10:00:00Z","hashAlgorithm":"blake3","downloadBaseUrl":"d","releaseNotes":[],"files":[],"signature":)" +
           kSignature + "}",
       "missing field `schemaVersion` at line 1 column 244"},
      {"files twice", manifest_with(R"("files":[])"),
       "duplicate field `files` at line 1 column 202"},
      {"schema version as a number", R"({"schemaVersion":1})",
       "invalid type: integer `1`, expected a string at line 1 column 18"},
      {"published at with an offset and a fraction",
       R"({"schemaVersion":"1","channel":"live","releaseVersion":"2.4.0","publishedAt":"2024-05-01t10:00:00.5+02:00","hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","releaseNotes":[],"files":[],"signature":)" +
           kSignature + "}",
       R"({"schemaVersion":"1","channel":"live","releaseVersion":"2.4.0","publishedAt":"2024-05-01T08:00:00.500Z","minimumLauncherVersion":null,"hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","excludedPaths":[],"repairIfMissingPaths":[],"releaseNotes":[],"files":[],"signature":)" +
           kSignature + "}"},
      {"published at without an offset", R"({"publishedAt":"2024-05-01T10:00:00"})",
       "premature end of input at line 1 column 36"},
      {"published at on no such day", R"({"publishedAt":"2024-02-30T00:00:00Z"})",
       "input is out of range at line 1 column 37"},
      {"published at as a number", R"({"publishedAt":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 16"},
      {"second file fails", manifest_with_files("[" + kFile + R"(,{"path":"x"}])"),
       "missing field `size` at line 1 column 301"},
      {"file entry in its array form",
       manifest_with_files(R"([["bin/game.exe",1024,"ab12","blobs/ab12","critical"]])"),
       kManifestHead +
           R"("minimumLauncherVersion":null,"hashAlgorithm":"blake3","downloadBaseUrl":"https://cdn.example/","excludedPaths":[],"repairIfMissingPaths":[],"releaseNotes":[],"files":[)" +
           kFile + "],\"signature\":" + kSignature + "}"},
      {"array form of twelve",
       R"(["1","live","2.4.0","2024-05-01T10:00:00Z",null,"blake3","https://cdn.example/",[],[],[],[],)" +
           kSignature + "]",
       kMinimalManifestWritten},
      {"array of eleven",
       R"(["1","live","2.4.0","2024-05-01T10:00:00Z",null,"blake3","https://cdn.example/",[],[],[],[]])",
       "invalid length 11, expected struct UpdateManifestOutput with 12 elements at line 1 column "
       "92"},
      // The two path lists have their fallback, so the count stops at the
      // release notes.
      {"array of eight",
       R"(["1","live","2.4.0","2024-05-01T10:00:00Z",null,"blake3","https://cdn.example/",[]])",
       "invalid length 9, expected struct UpdateManifestOutput with 12 elements at line 1 column "
       "83"},
      {"array of thirteen",
       R"(["1","live","2.4.0","2024-05-01T10:00:00Z",null,"blake3","d",[],[],[],[],)" + kSignature +
           ",1]",
       "trailing characters at line 1 column 130"},
      {"neither object nor array", "true",
       "invalid type: boolean `true`, expected struct UpdateManifestOutput at line 1 column 4"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"followed by a line feed", kMinimalManifest + "\n", kMinimalManifestWritten},
      {"followed by a second value", kMinimalManifest + " {}",
       "trailing characters at line 1 column 265"},
      {"byte-order mark", "\xEF\xBB\xBF" + kMinimalManifest, "expected value at line 1 column 1"},
      {"text that is not UTF-8", manifest_with("\"minimumLauncherVersion\":\"1.\xFF\""),
       "invalid unicode code point at line 1 column 130"},
      {"bytes that are not UTF-8 under an unknown key", manifest_with("\"note\":\"\xFF\""),
       kMinimalManifestWritten},
  };
  test::expect_text_cases<UpdateManifestOutput>(cases);
}

// The summary in the writer's form. The channel state tests reuse it as their nested manifest, so
// a change here reaches those as well.
const std::string kManifestSummary =
    R"({"schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"releaseNotes":["Fixes"],"signature":)" +
    kSignature + "}";

// Places totalBytes as raw JSON, as with_size does for a file. The text before it is 111
// characters long, so the value begins at column 112, and the 20 digits of 18446744073709551616
// end at column 131.
std::string summary_with_total_bytes(std::string_view value) {
  return R"({"schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":)" +
         std::string(value) + R"(,"criticalFiles":1,"releaseNotes":["Fixes"],"signature":)" +
         kSignature + "}";
}

// The offset case works out to the same instant as the plain one: 10:00 at +02:00 is 08:00 in UTC,
// and times are written in UTC with a Z, so kManifestSummary is expected. A blank may stand in
// place of the T between date and time.
TEST(UpdateManifestSummaryOutput, Reads) {
  // Two array cases fail at the same column for different reasons. After eight elements and a
  // comma, a ninth value at column 63 gives trailing characters, while a closing bracket there
  // gives trailing comma. The signature may be in array form inside an array or an object, since
  // nested records are read by the same rules.
  const std::vector<ReadCase> cases = {
      {"object", kManifestSummary, kManifestSummary},
      {"array form",
       R"(["1","2.4.0","2025-03-01T08:00:00Z",2,4096,1,["Fixes"],["ed25519","k1","c2ln"]])",
       kManifestSummary},
      {"a key the service adds later",
       R"({"downloadBaseUrl":"https://cdn.example/","schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"releaseNotes":["Fixes"],"signature":)" +
           kSignature + "}",
       kManifestSummary},
      {"blank separator and an offset",
       R"({"schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01 10:00:00+02:00","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"releaseNotes":["Fixes"],"signature":)" +
           kSignature + "}",
       kManifestSummary},
      {"largest total", summary_with_total_bytes("18446744073709551615"),
       summary_with_total_bytes("18446744073709551615")},
      {"negative total", summary_with_total_bytes("-1"),
       "invalid value: integer `-1`, expected u64 at line 1 column 113"},
      {"total written with a fraction", summary_with_total_bytes("1.0"),
       "invalid type: floating point `1`, expected u64 at line 1 column 114"},
      {"total past u64", summary_with_total_bytes("18446744073709551616"),
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 131"},
      {"empty object", "{}", "missing field `schemaVersion` at line 1 column 2"},
      {"release notes null",
       R"({"schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"releaseNotes":null})",
       "invalid type: null, expected a sequence at line 1 column 153"},
      {"release notes missing",
       R"({"schemaVersion":"1","releaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"signature":)" +
           kSignature + "}",
       "missing field `releaseNotes` at line 1 column 202"},
      {"key in other letter case",
       R"({"schemaVersion":"1","ReleaseVersion":"2.4.0","publishedAt":"2025-03-01T08:00:00Z","totalFiles":2,"totalBytes":4096,"criticalFiles":1,"releaseNotes":[],"signature":)" +
           kSignature + "}",
       "missing field `releaseVersion` at line 1 column 220"},
      {"key twice with equal values", R"({"totalFiles":2,"totalFiles":2})",
       "duplicate field `totalFiles` at line 1 column 28"},
      {"date without an offset", R"({"publishedAt":"2025-03-01T08:00:00"})",
       "premature end of input at line 1 column 36"},
      {"array of seven", R"(["1","2.4.0","2025-03-01T08:00:00Z",2,4096,1,["Fixes"]])",
       "invalid length 7, expected struct UpdateManifestSummaryOutput with 8 elements at line 1 "
       "column 55"},
      {"array of nine", R"(["1","2.4.0","2025-03-01T08:00:00Z",2,4096,1,[],["a","k","s"],0])",
       "trailing characters at line 1 column 63"},
      {"trailing comma", R"(["1","2.4.0","2025-03-01T08:00:00Z",2,4096,1,[],["a","k","s"],])",
       "trailing comma at line 1 column 63"},
      {"signature fails", R"(["1","2.4.0","2025-03-01T08:00:00Z",2,4096,1,[],{"keyId":"k"}])",
       "missing field `algorithm` at line 1 column 61"},
      {"neither object nor array", "7",
       "invalid type: integer `7`, expected struct UpdateManifestSummaryOutput at line 1 column 1"},
  };
  test::expect_text_cases<UpdateManifestSummaryOutput>(cases);
}

// The four optional members are written as null and not left out. This is the expected text both
// for reading a short object and for writing a record built in code.
const std::string kMinimalChannelStateWritten =
    R"({"channel":"live","maintenanceMode":false,"maintenanceMessage":null,"minimumLauncherVersion":null,"launcherDownloadUrl":null,"manifestAvailable":true,"manifest":null})";

TEST(UpdateChannelStateOutput, Reads) {
  // Kept in a variable because the same text is input and expected output. It gives a value to
  // each optional member, including the nested summary.
  const std::string full =
      R"({"channel":"live","maintenanceMode":true,"maintenanceMessage":"Back soon","minimumLauncherVersion":"1.4.0","launcherDownloadUrl":"https://cdn.example/setup.exe","manifestAvailable":false,"manifest":)" +
      kManifestSummary + "}";
  const std::vector<ReadCase> cases = {
      {"required members only",
       R"({"channel":"live","maintenanceMode":false,"manifestAvailable":true})",
       kMinimalChannelStateWritten},
      // A summary beside manifestAvailable false is kept as the service sent it.
      {"every member", full, full},
      {"optional members null",
       R"({"channel":"live","maintenanceMode":false,"maintenanceMessage":null,"minimumLauncherVersion":null,"launcherDownloadUrl":null,"manifestAvailable":true,"manifest":null})",
       kMinimalChannelStateWritten},
      {"array form", R"(["live",false,null,null,null,true,null])", kMinimalChannelStateWritten},
      {"array of six", R"(["live",false,null,null,null,true])",
       "invalid length 6, expected struct UpdateChannelStateOutput with 7 elements at line 1 "
       "column "
       "34"},
      {"manifest as an empty object",
       R"({"channel":"live","maintenanceMode":false,"manifestAvailable":true,"manifest":{}})",
       "missing field `schemaVersion` at line 1 column 80"},
      {"manifest as a broken null",
       R"({"channel":"live","maintenanceMode":false,"manifestAvailable":true,"manifest":nul})",
       "expected ident at line 1 column 82"},
      {"maintenance mode missing", R"({"channel":"live","manifestAvailable":true})",
       "missing field `maintenanceMode` at line 1 column 43"},
      {"unknown key with a nested object",
       R"({"channel":"live","extra":{"deep":{"er":[true]}},"maintenanceMode":false,"manifestAvailable":true})",
       kMinimalChannelStateWritten},
      {"channel twice with equal values",
       R"({"channel":"live","channel":"live","maintenanceMode":false,"manifestAvailable":true})",
       "duplicate field `channel` at line 1 column 27"},
      {"channel null", R"({"channel":null})",
       "invalid type: null, expected a string at line 1 column 15"},
      {"flag as a number", R"({"channel":"live","maintenanceMode":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 37"},
      {"error on a later line", "{\n  \"channel\": \"live\",\n  \"maintenanceMode\": \"no\"\n}",
       "invalid type: string \"no\", expected a boolean at line 3 column 25"},
  };
  test::expect_text_cases<UpdateChannelStateOutput>(cases);
}

// Builds the record that the write and copy tests share. The indented text expected below spells
// out these values, so a change here must be made there too. The minimum version and the excluded
// paths stay unset to show how none and an empty list are written.
UpdateManifestOutput sample_manifest() {
  UpdateManifestOutput m;
  m.schema_version = "1";
  m.channel = "live";
  m.release_version = "2.4.0";
  // An offset and a half second in one value: the writer must turn it into 08:00:00.500Z, moved to
  // UTC and with three digits of fraction. The result is dereferenced unchecked, so the literal
  // has to be a valid time.
  m.published_at = *parse_rfc3339("2024-05-01T10:00:00.5+02:00");
  m.hash_algorithm = "blake3";
  m.download_base_url = "https://cdn.example/client/";
  m.repair_if_missing_paths = {"config/user.ini"};
  // The texts hold a quote, a tab and accented letters. The quote and the tab must be escaped on
  // writing, the accented letters must go out as they are, and the blanks inside the strings put
  // strip_layout to the test.
  m.release_notes = {"Fixes the \"quoted\" crash.", "Nouvelle saison été\t2024"};
  // The members are filled by position: path, size, blake3, blobPath, policy. The second entry has
  // size 0 and an empty hash, which must be written as values and not dropped.
  m.files = {
      {"bin\\game.exe", 1048576, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
       "blobs/af/af1349b9", ClientFilePolicy::kCritical},
      {"data/empty.pak", 0, "", "blobs/00/empty", ClientFilePolicy::kOptional},
  };
  m.signature = {"ed25519", "release-2024", "c2lnbmF0dXJl"};
  return m;
}

// The exact bytes of update-manifest.json as the hasher is given it.
TEST(UpdateManifestOutput, WritesTheHashersFileIndented) {
  EXPECT_EQ(json::to_json_indented(sample_manifest()), R"({
  "schemaVersion": "1",
  "channel": "live",
  "releaseVersion": "2.4.0",
  "publishedAt": "2024-05-01T08:00:00.500Z",
  "minimumLauncherVersion": null,
  "hashAlgorithm": "blake3",
  "downloadBaseUrl": "https://cdn.example/client/",
  "excludedPaths": [],
  "repairIfMissingPaths": [
    "config/user.ini"
  ],
  "releaseNotes": [
    "Fixes the \"quoted\" crash.",
    "Nouvelle saison été\t2024"
  ],
  "files": [
    {
      "path": "bin\\game.exe",
      "size": 1048576,
      "blake3": "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
      "blobPath": "blobs/af/af1349b9",
      "policy": "critical"
    },
    {
      "path": "data/empty.pak",
      "size": 0,
      "blake3": "",
      "blobPath": "blobs/00/empty",
      "policy": "optional"
    }
  ],
  "signature": {
    "algorithm": "ed25519",
    "keyId": "release-2024",
    "signature": "c2lnbmF0dXJl"
  }
})");
}

TEST(UpdateManifestOutput, BothFormsDifferOnlyInLayoutAndReadBack) {
  UpdateManifestOutput m = sample_manifest();
  // Sets the one optional member that the sample leaves out, so the round trip covers a version
  // that is present as well.
  m.minimum_launcher_version = "1.2.0";
  std::string compact = json::to_json(m);
  std::string indented = json::to_json_indented(m);
  EXPECT_NE(compact, indented);
  EXPECT_EQ(strip_layout(indented), compact);
  for (const std::string& text : {compact, indented}) {
    auto read = json::from_text<UpdateManifestOutput>(text);
    // Stops the test here on a failed read, since the next line dereferences the result. The error
    // text is printed to show which layout failed.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, m);
  }
}

TEST(UpdateManifestOutput, WritesWholeSecondsWithoutAFraction) {
  UpdateManifestOutput m = sample_manifest();
  // Noon at +02:00 is 10:00 in UTC. With no part of a second the text ends in 00Z, not in 00.000Z.
  m.published_at = *parse_rfc3339("2024-05-01T12:00:00+02:00");
  EXPECT_NE(json::to_json(m).find(R"("publishedAt":"2024-05-01T10:00:00Z")"), std::string::npos);
}

// The minimal channel state, as the page receives it.
TEST(UpdateChannelStateOutput, WritesEveryKeyCompact) {
  // Only two members are set. The expected text therefore also fixes the defaults of a new record:
  // maintenance mode off and the four optional members none.
  UpdateChannelStateOutput s;
  s.channel = "live";
  s.manifest_available = true;
  EXPECT_EQ(json::to_json(s), kMinimalChannelStateWritten);
}

TEST(UpdateChannelStateOutput, BothFormsDifferOnlyInLayoutAndReadBack) {
  UpdateChannelStateOutput s;
  s.channel = "beta";
  // An empty message is present, which is not the same as none. It must be written as "" and read
  // back as "", or the comparison at the end fails.
  s.maintenance_message = "";
  s.manifest = *json::from_text<UpdateManifestSummaryOutput>(kManifestSummary);
  std::string indented = json::to_json_indented(s);
  EXPECT_EQ(strip_layout(indented), json::to_json(s));
  auto read = json::from_text<UpdateChannelStateOutput>(indented);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, s);
}

// The changes reach into the nested parts, a list element, the signature, and a list inside an
// optional record, because shared storage would show there first.
TEST(UpdateRecordCopies, AreIndependentOfTheirSource) {
  UpdateManifestOutput manifest = sample_manifest();
  const UpdateManifestOutput manifest_copy = manifest;
  EXPECT_EQ(manifest_copy, manifest);
  manifest.files[0].path = "changed";
  manifest.signature.key_id = "changed";
  EXPECT_EQ(manifest_copy.files[0].path, "bin\\game.exe");
  EXPECT_EQ(manifest_copy.signature.key_id, "release-2024");

  UpdateChannelStateOutput state;
  state.channel = "live";
  state.maintenance_message = "soon";
  state.manifest = *json::from_text<UpdateManifestSummaryOutput>(kManifestSummary);
  const UpdateChannelStateOutput state_copy = state;
  EXPECT_EQ(state_copy, state);
  // The copy is expected to keep its single note, "Fixes" from kManifestSummary, and its own
  // message, after the source has gained a note and lost its message.
  state.manifest->release_notes.push_back("later");
  state.maintenance_message.reset();
  EXPECT_EQ(state_copy.manifest->release_notes.size(), 1u);
  EXPECT_EQ(state_copy.maintenance_message, "soon");
}

}  // namespace
}  // namespace pelmo
