/*
 * Turns manifest text into a record and checks that record in a second, separate step. The checks
 * cover blank texts, the digest algorithm and an empty file list, and stop at the first failure.
 */
#include "quillet/models/manifest.h"

#include "common/base/text.h"

namespace pelmo::quillet {

Expected<UpdateManifestDocument, std::string> update_manifest_document_from_json(
    std::string_view text) {
  return json::from_text<UpdateManifestDocument>(text);
}

namespace {

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// Folds ASCII capitals by hand, so "BLAKE3" and "Blake3" match too. Comparing the lengths first
// keeps the index within both texts.
bool names_blake3(std::string_view algorithm) {
  static constexpr std::string_view kWord = "blake3";
  if (algorithm.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    char c = algorithm[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

Expected<Unit, std::string> validate_manifest(const UpdateManifestDocument& m) {
  // Runs before the algorithm check, so a blank hash algorithm is reported as incomplete metadata,
  // not as unsupported.
  for (std::string_view text :
       {std::string_view(m.schema_version), std::string_view(m.channel),
        std::string_view(m.release_version), std::string_view(m.hash_algorithm),
        std::string_view(m.download_base_url), std::string_view(m.signature.algorithm),
        std::string_view(m.signature.key_id), std::string_view(m.signature.signature)}) {
    if (blank(text)) return unexpected(std::string("Manifest metadata is incomplete."));
  }
  if (!names_blake3(m.hash_algorithm)) {
    return unexpected("Unsupported hash algorithm '" + m.hash_algorithm +
                      "'. Only blake3 is supported right now.");
  }
  if (m.files.empty()) return unexpected(std::string("Manifest does not list any client files."));
  for (const auto& f : m.files) {
    // Only these three texts are checked per file; a size of 0 passes.
    if (blank(f.path) || blank(f.blake3) || blank(f.blob_path)) {
      return unexpected(std::string("Manifest contains an incomplete file entry."));
    }
  }
  return Unit{};
}

}  // namespace pelmo::quillet
