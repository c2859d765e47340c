// Checks of downloaded and local files: BLAKE3 digests read from disk, the
// names of the staging files and the bytes already staged, and the error
// that ends the retries of one download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/expected.h"
#include "common/base/hashing.h"
#include "common/files/folder.h"
#include "models/app_error.h"
#include "models/update_plan.h"

namespace pelmo::updater {

// Reads the regular file (a link is not followed) in one pass of 64 KiB
// reads. "Failed to open '<path>': <error>" or "Failed to read ...".
Expected<FileDigest, std::string> hash_file_blake3(const std::string& path);

// The same for the file open at `fd` from where it stands, reading at most
// `at_most` bytes (a file that grows while it is read holds no reader for
// longer than that); `path` names it in the messages.
Expected<FileDigest, std::string> hash_descriptor_blake3(int fd, const std::string& path,
                                                         std::uint64_t at_most);

// The same for the entry `name` of `folder`; messages show its full path.
Expected<FileDigest, std::string> hash_file_blake3(const files::Folder& folder,
                                                   const std::string& name);

// The number of bytes hashed when the digest equals `expected` (same length,
// ASCII letter case ignored, not trimmed); UPDATE_HASH_MISMATCH otherwise.
Result<std::uint64_t> verify_file_blake3(const std::string& path, std::string_view expected);
Result<std::uint64_t> verify_file_blake3(const files::Folder& folder, const std::string& name,
                                         std::string_view expected);

// The staging file's name: the digest as the plan gives it (case kept) and
// `extension` (".blob" or ".part"). None unless the digest is 64 hex digits:
// such a text never names a file.
std::optional<std::string> staging_file_name(std::string_view expected_blake3,
                                             std::string_view extension);

// The bytes already in the workspace's staging folder (reached as every
// entry of the workspace is) for these actions: a checked .blob counts
// whole, else the .part's length up to the expected size; saturating.
std::uint64_t staged_download_bytes(const files::Folder& workspace,
                                    const std::vector<ClientUpdateRepairActionOutput>& actions);

// "The launcher could not download '<file>' after <attempts> attempt(s). <last
// message>", with the last error's code (UPDATE_DOWNLOAD_FAILED when none).
AppError download_failure_error(std::string_view file, std::uint64_t attempts,
                                const AppError& last);

}  // namespace pelmo::updater
