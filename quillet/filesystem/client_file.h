// Opening files and folders of the client folder without leaving it: every
// path is relative to the client root's descriptor, no link is followed on
// the way, and only regular files are handed out for reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/expected.h"
#include "common/base/unique_fd.h"

namespace pelmo::quillet {

// A file of the client folder: the root's descriptor, the path below it as
// it lies on disk, and the text that messages show for it.
struct ClientFile {
  int root_fd = -1;
  std::string relative;
  std::string display;
};

// Opens the folder itself (a link given as the client folder is resolved by
// the caller first).
Expected<UniqueFd, std::string> open_client_root(const std::string& path);

// Opens a folder below the root for listing; "" is the root itself.
Expected<UniqueFd, std::string> open_client_directory(int root_fd, const std::string& relative);

// Opens a regular file below the root for reading, with its size. A link, a
// FIFO, a device or a folder is refused without being read (a FIFO is not
// even waited on).
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
Expected<OpenedFile, std::string> open_client_file(const ClientFile& file);

// Every opening of a client file passes this hook first, so tests can count
// the openings or refuse them: it returns 0 to go on or an error number.
using ClientFileOpenHook = int (*)(std::string_view relative);
void set_client_file_open_hook(ClientFileOpenHook hook);

}  // namespace pelmo::quillet
