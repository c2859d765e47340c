// Files that reach their place whole: replacement of one of the launcher's
// documents so that a crash or a kill at any moment leaves either the old or
// the new document, never an empty or partial one, and a file written piece
// by piece that is moved into place once it is complete. Every writer of a
// launcher document goes through replace_file_atomically. Errors are the
// operating system's texts.
#pragma once

#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo::platform {

enum class FileAccess {
  kShared,   // 0666 less the umask
  kPrivate,  // 0600: only the user
};

// Writes `content` to a new temporary file beside `path`, flushes it to the
// disk, renames it over `path` and flushes the folder. The temporary file is
// removed on failure; `path` is then as it was.
Expected<Unit, std::string> replace_file_atomically(const std::string& path,
                                                    std::string_view content, FileAccess access);

// A file written piece by piece under a temporary name of the caller's
// beside its place, and moved over `path` only once it is whole, so that
// `path` is never seen partial and a program still running from an older
// file there is never written to. Destroyed before commit(), it removes the
// temporary file; `path` is then as it was.
class StagedFile {
 public:
  // Creates (or truncates) the temporary file.
  static Expected<StagedFile, std::string> create(std::string path, std::string temporary_path,
                                                  FileAccess access);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes all of `data`.
  Expected<Unit, std::string> write(std::string_view data);
  // The same last step as replace_file_atomically: flushes the content to
  // the disk, closes the file, renames it over `path` and flushes the folder.
  Expected<Unit, std::string> commit();

 private:
  StagedFile(std::string path, std::string temporary_path, int fd);

  std::string path_;
  std::string temporary_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace pelmo::platform
