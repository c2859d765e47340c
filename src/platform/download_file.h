// The file that a download streams into, on Linux: an entry of a folder
// opened for appending or created anew, written whole (write_all,
// common/base/descriptor_io.h), and closed so that a failing close is seen. Errors are error
// numbers; os_error_text gives their text.
#pragma once

#include <string>

#include "common/base/expected.h"
#include "common/files/folder.h"

namespace pelmo::platform {

enum class DownloadOpen { kAppend, kTruncate };

// The entry `name` of `folder`, never through a link: kAppend continues the
// regular file that is there; kTruncate removes whatever the name holds (a
// planted link by itself) and creates the file anew, with the default
// permissions, so that it is never one someone else placed there.
Expected<UniqueFd, int> open_download_file(const files::Folder& folder, const std::string& name,
                                           DownloadOpen mode);

// 0 or the error number; the descriptor is closed either way.
[[nodiscard]] int close_download_file(UniqueFd fd);

}  // namespace pelmo::platform
