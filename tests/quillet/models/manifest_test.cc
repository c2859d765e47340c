/*
 * Feeds JSON texts to the manifest reader and the documents it yields to the validator. Reading
 * faults are matched by part of their message, and each must also give a position in the text.
 * Validation is tested on copies of one good document, each with a small change, so that the
 * expected message shows which rule speaks first. A shared builder supplies the opening fields,
 * and each test appends the part it is about.
 */
#include "quillet/models/manifest.h"

#include <gtest/gtest.h>

namespace pelmo::quillet {
namespace {

const std::string kFile =
    R"({"path":"data/a.pak","size":5,"blake3":"ab","blobPath":"b/ab","policy":"critical"})";

// The argument is pasted before the closing brace, so it must be empty or begin with a comma.
// Without it the text has no files field.
std::string manifest_with(const std::string& files_and_more) {
  return R"({"schemaVersion":"v1","channel":"live","releaseVersion":"1.0",)"
         R"("publishedAt":"2024-05-01 10:00:00+02:00","hashAlgorithm":"blake3",)"
         R"("downloadBaseUrl":"https://x","signature":{"algorithm":"a","keyId":"k","signature":"s"})" +
         files_and_more + "}";
}

TEST(Manifest, ReadsTheLaunchersDocumentWithDefaults) {
  auto m = update_manifest_document_from_json(manifest_with(R"(,"files":[)" + kFile + "]"));
  ASSERT_TRUE(m) << m.error();
  // 1714550400 is 19844 days of 86400 seconds plus 28800, the eight hours left once the +02:00
  // offset is taken off 10:00.
  EXPECT_EQ(m->published_at, (UtcDateTime{1714550400, 0}));  // 08:00 UTC
  EXPECT_EQ(m->minimum_launcher_version, std::nullopt);
  EXPECT_TRUE(m->release_notes.empty());
  EXPECT_TRUE(m->excluded_paths.empty());
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].policy, ClientFilePolicy::kCritical);
  EXPECT_TRUE(validate_manifest(*m));
}

TEST(Manifest, ReadingFaults) {
  // The expected texts are fragments, so a case pins the kind of fault and leaves the exact column
  // open, except where the fragment includes it. In the last case the array gives seven values,
  // yet the message names 11.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `schemaVersion` at line 1 column 2"},
      {manifest_with(R"(,"files":[{"path":"a","size":1,"blake3":"b","blobPath":"c"}])"),
       "missing field `policy`"},
      {manifest_with(
           R"(,"files":[{"path":"a","size":-1,"blake3":"b","blobPath":"c","policy":"required"}])"),
       "invalid value: integer `-1`, expected u64"},
      {manifest_with(
           R"(,"files":[{"path":"a","size":1.0,"blake3":"b","blobPath":"c","policy":"required"}])"),
       "invalid type: floating point `1"},
      {manifest_with(
           R"(,"files":[{"path":"a","size":1,"blake3":"b","blobPath":"c","policy":"Critical"}])"),
       "unknown variant `Critical`, expected one of `required`, `optional`, `critical`"},
      {manifest_with(R"(,"minimumLauncherVersion":null,"minimumLauncherVersion":null)"),
       "duplicate field `minimumLauncherVersion`"},
      {manifest_with(R"(,"excludedPaths":null)"), "invalid type: null, expected a sequence"},
      {manifest_with("") + " x", "trailing characters"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"(["v1","live","1.0","2024-05-01T00:00:00Z",null,"blake3","u"])",
       "invalid length 11, expected struct UpdateManifestDocument with 12 elements"},
  };
  for (const auto& [text, error] : cases) {
    auto m = update_manifest_document_from_json(text);
    ASSERT_FALSE(m) << text;
    EXPECT_NE(m.error().find(error), std::string::npos) << m.error();
    // A position is required even for faults inside a nested file entry, such as the missing
    // policy.
    EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
  }
}

TEST(Manifest, PolicyAsTaggedWordAndUnknownKeys) {
  // The policy may be an object with the word as its key and null as its value. The unknown
  // comment field is skipped with all that is nested in it.
  auto m = update_manifest_document_from_json(manifest_with(
      R"(,"comment":{"deep":[1,{"x":null}]},"files":[{"path":"a","size":1,"blake3":"b","blobPath":"c","policy":{"critical":null}}])"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->files[0].policy, ClientFilePolicy::kCritical);
}

TEST(Manifest, ValidationRulesInOrder) {
  // Three identical entries: repeated paths pass validation, and the third gives the last case
  // something to break that a check of only the first entry would miss.
  auto base = update_manifest_document_from_json(
      manifest_with(R"(,"files":[)" + kFile + "," + kFile + "," + kFile + "]"));
  ASSERT_TRUE(base);
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing; each changes
    // only the document it is given.
    void (*change)(UpdateManifestDocument&);
    std::string message;
  };
  const Case cases[] = {
      {[](UpdateManifestDocument& m) { m.download_base_url = " \t"; },
       "Manifest metadata is incomplete."},
      {[](UpdateManifestDocument& m) { m.signature.key_id = "\xE3\x80\x80"; },
       "Manifest metadata is incomplete."},
      {[](UpdateManifestDocument& m) { m.hash_algorithm = ""; },
       "Manifest metadata is incomplete."},
      {[](UpdateManifestDocument& m) { m.hash_algorithm = " blake3"; },
       "Unsupported hash algorithm ' blake3'. Only blake3 is supported right now."},
      {[](UpdateManifestDocument& m) {
         // Two faults at once: the algorithm message must win over the one about the empty file
         // list. In the cases above, an empty algorithm counts as incomplete metadata, while one
         // with a leading space is unsupported, so it is not trimmed before the comparison.
         m.hash_algorithm = "sha256";
         m.files.clear();
       },
       "Unsupported hash algorithm 'sha256'. Only blake3 is supported right now."},
      {[](UpdateManifestDocument& m) { m.files.clear(); },
       "Manifest does not list any client files."},
      {[](UpdateManifestDocument& m) { m.files[2].blob_path = "  "; },
       "Manifest contains an incomplete file entry."},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no fault carries over into the next one.
    UpdateManifestDocument m = *base;
    c.change(m);
    auto checked = validate_manifest(m);
    EXPECT_EQ(checked ? std::string("valid") : checked.error(), c.message);
  }
  UpdateManifestDocument upper = *base;
  // The algorithm name is compared without regard to letter case.
  upper.hash_algorithm = "BLAKE3";
  EXPECT_TRUE(validate_manifest(upper));
}

}  // namespace
}  // namespace pelmo::quillet
