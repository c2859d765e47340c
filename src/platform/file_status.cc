#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/process.h"

namespace pelmo::platform {

EntryKind entry_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return EntryKind::kUnreadable;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

Expected<std::string, std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return unexpected(os_error_text(errno));
  return std::string(resolved.get());
}

}  // namespace pelmo::platform
