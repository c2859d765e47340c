/*
 * Hashes files with BLAKE3, compares the digests with expected ones, and counts how much of a
 * repair is already staged. The path and folder variants differ only in how they open the file;
 * both then pass through hash_opened_file to hash_descriptor_blake3, and the verifying ones go on
 * to verify_digest. staged_download_bytes joins these checks with the staging names to tell
 * finished blobs from partial downloads.
 */
#include "updater/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/base/error_text.h"
#include "common/base/hashing.h"
#include "common/base/saturating.h"
#include "common/base/text.h"
#include "common/files/folder.h"
#include "platform/local_data.h"

namespace pelmo::updater {

namespace {

// Accepts 64 hex digits in either case, the text of a 32-byte digest. staging_file_name relies on
// this to keep slashes and dots out of the names it builds.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Hashes the open file, which closes as it goes out of scope; `path` names it
// in the messages.
Expected<FileDigest, std::string> hash_opened_file(Expected<UniqueFd, int> opened,
                                                   const std::string& path) {
  if (!opened) return unexpected("Failed to open '" + path + "': " + os_error_text(opened.error()));
  // UINT64_MAX sets no practical limit, so the file is read to its end.
  return hash_descriptor_blake3(opened->get(), path, UINT64_MAX);
}

Result<std::uint64_t> verify_digest(const Expected<FileDigest, std::string>& digest,
                                    std::string_view expected) {
  // An unreadable file gets the same code as a wrong digest, so callers that look at the code
  // treat both as a failed check; the read error's text is dropped.
  if (!digest)
    return unexpected(
        app_error("UPDATE_HASH_MISMATCH", "The launcher could not verify a downloaded file."));
  if (!ascii_equal_ignoring_case(digest->blake3, expected)) {
    return unexpected(
        app_error("UPDATE_HASH_MISMATCH",
                  "The launcher detected a corrupted update file and stopped the repair."));
  }
  return digest->bytes;
}

}  // namespace

Expected<FileDigest, std::string> hash_descriptor_blake3(int fd, const std::string& path,
                                                         std::uint64_t at_most) {
  auto digest = blake3_of_descriptor(fd, at_most);
  if (!digest) return unexpected("Failed to read '" + path + "': " + os_error_text(digest.error()));
  return std::move(digest).value();
}

Expected<FileDigest, std::string> hash_file_blake3(const std::string& path) {
  return hash_opened_file(files::open_regular_file(path), path);
}

Expected<FileDigest, std::string> hash_file_blake3(const files::Folder& folder,
                                                   const std::string& name) {
  return hash_opened_file(folder.open_regular(name), folder.child_path(name));
}

Result<std::uint64_t> verify_file_blake3(const std::string& path, std::string_view expected) {
  return verify_digest(hash_file_blake3(path), expected);
}

Result<std::uint64_t> verify_file_blake3(const files::Folder& folder, const std::string& name,
                                         std::string_view expected) {
  return verify_digest(hash_file_blake3(folder, name), expected);
}

std::optional<std::string> staging_file_name(std::string_view expected_blake3,
                                             std::string_view extension) {
  if (!is_hex_digest(expected_blake3)) return std::nullopt;
  std::string name(expected_blake3);
  name.append(extension);
  return name;
}

std::uint64_t staged_download_bytes(const files::Folder& workspace,
                                    const std::vector<ClientUpdateRepairActionOutput>& actions) {
  auto folder = workspace.descend({"staging"}, /*create=*/false);
  // A staging folder that cannot be reached counts as nothing staged, not as an error, and it is
  // not created here.
  if (!folder) return 0;
  std::uint64_t total = 0;
  for (const ClientUpdateRepairActionOutput& action : actions) {
    auto blob = staging_file_name(action.expected_blake3, ".blob");
    auto part = staging_file_name(action.expected_blake3, ".part");
    // Both names come from the same digest, so a malformed one rules out both and the action adds
    // nothing.
    if (!blob || !part) continue;
    auto st = folder->stat_entry(*blob);
    if (st && S_ISREG(st->st_mode)) {
      auto bytes = verify_file_blake3(*folder, *blob, action.expected_blake3);
      // The blob is read and hashed in full, and it counts only when digest and size both agree.
      // Otherwise control falls through to the .part of the same digest.
      if (bytes && *bytes == action.expected_size) {
        total = saturating_add(total, action.expected_size);
        continue;
      }
    }
    if ((st = folder->stat_entry(*part))) {
      // A .part is counted by length alone, without hashing. The cap keeps an overlong one from
      // exceeding its action: 700 bytes on disk for an expected size of 500 add 500.
      total = saturating_add(
          total, std::min(static_cast<std::uint64_t>(st->st_size), action.expected_size));
    }
  }
  return total;
}

AppError download_failure_error(std::string_view file, std::uint64_t attempts,
                                const AppError& last) {
  std::string message = "The launcher could not download '" + std::string(file) + "' after " +
                        std::to_string(attempts) + " attempt(s). " + last.message;
  // The last error's own code is kept when it has one, so the cause survives the retries.
  return app_error(last.code ? *last.code : std::string("UPDATE_DOWNLOAD_FAILED"),
                   std::move(message));
}

}  // namespace pelmo::updater
