// The client verification log: client-verification.log in the workspace, one
// line per entry, "[<UTC time, +00:00>] <text trimmed>\r\n", only ever
// appended. No failure of the log reaches the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/date_time.h"
#include "models/app_error.h"
#include "models/hasher_documents.h"

namespace pelmo::updater {

class UpdateFolders;

// Appends one line to the log of the command's workspace, creating the file
// when missing; into a workspace that was refused nothing is written. The
// line is written with one write to a file opened for appending (a link in
// the file's place is not followed), so concurrent writers interleave whole
// lines at worst.
void append_verification_log(const UpdateFolders& folders, std::string_view text,
                             UtcDateTime now = UtcDateTime::now());

// "[<code>] <message>" when the code is present and not blank, else the message.
std::string format_error_for_log(const AppError& error);

// The trimmed text, or its first `limit` bytes (cut back to a whole UTF-8
// character) followed by "...(truncated)".
std::string log_preview(std::string_view text, std::size_t limit);

// The summary, diagnostics and at most eight finding lines of a scan result.
void log_hasher_summary(const UpdateFolders& folders, const QuilletOutput& result);

}  // namespace pelmo::updater
