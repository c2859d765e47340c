// The file that a download streams into, on Linux: opened for appending or
// created empty, written whole, and closed so that a failing close is seen.
// Errors are error numbers; os_error_text gives their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "models/json/expected.h"

namespace pelmo::platform {

enum class DownloadOpen { kAppend, kTruncate };

// Created when missing, with the default permissions.
Expected<int, int> open_download_file(const std::string& path, DownloadOpen mode);

// Writes every byte; 0, or the error number (EIO for a write that took none).
int write_all(int fd, const char* data, std::size_t size);

// 0 or the error number; the descriptor is closed either way.
int close_download_file(int fd);

// The length of the entry at `path` (a link is not followed); none when it
// cannot be read.
std::optional<std::uint64_t> entry_length(const std::string& path);

// Deletes whatever file or empty folder is at `path`; failures are ignored.
void remove_entry(const std::string& path);

// Renames `from` over `to`; 0 or the error number.
int rename_entry(const std::string& from, const std::string& to);

}  // namespace pelmo::platform
