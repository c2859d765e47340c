/*
 * Opens a download's target through Folder, so links are refused and a folder's guard applies.
 */
#include "platform/download_file.h"

#include <fcntl.h>

#include <cerrno>

namespace pelmo::platform {

Expected<UniqueFd, int> open_download_file(const files::Folder& folder, const std::string& name,
                                           DownloadOpen mode) {
  if (mode == DownloadOpen::kAppend)
    return folder.open_file(name, O_WRONLY | O_APPEND | O_NONBLOCK);
  // A missing entry is fine; O_EXCL below then fails if the name is taken again meanwhile.
  if (int error = folder.remove(name); error != 0 && error != ENOENT) return unexpected(error);
  return folder.open_file(name, O_WRONLY | O_CREAT | O_EXCL);
}

int close_download_file(UniqueFd fd) { return fd.close() == 0 ? 0 : errno; }

}  // namespace pelmo::platform
