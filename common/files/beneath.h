// Opening a path below a folder without leaving it: the whole walk stays
// below the folder and no link is followed at any step.
#pragma once

#include <string>

namespace pelmo::files {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; "" opens the folder
// itself. A link on the way fails with ELOOP, a way out (an absolute path or
// "..") with EXDEV. Kernels without openat2 fall back to openat refusing a
// link at the last step only. -1 with errno on failure.
int open_beneath(int root_fd, const std::string& relative, int flags);

}  // namespace pelmo::files
