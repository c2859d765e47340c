// Writing whole files, and replacing a document by renaming a complete
// temporary file of a chosen name over it. The launcher and the client file
// hasher both write their documents through here.
//
// The target is never deleted before the rename: at every moment one whole
// document is in place, the old one until the rename and the new one after
// it. Every file written here, made anew or found as the user's own, is one
// that neither its group nor others may write, whatever the umask (the read
// bits are as the mode and the umask make them), where the file system
// keeps modes. Errors are the operating system's texts.
#pragma once

#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo::files {

enum class Links { kFollow, kRefuse };

// What the reader of a file learns of who may change it.
struct FileWriters {
  // The file is the user's own and neither its group nor others may write it.
  bool user_only = false;
};

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" when it
// is not. Only a regular file is read ("not a regular file" otherwise, "Is a
// directory" for a folder): the open never waits, so a FIFO at the name
// cannot hold the reader. With Links::kRefuse a link at the name is not
// followed.
Expected<std::string, std::string> read_text_file(const std::string& path,
                                                  Links links = Links::kFollow,
                                                  FileWriters* writers = nullptr);
// The same for the entry `name` of the folder open at `dir_fd`.
Expected<std::string, std::string> read_text_file_at(int dir_fd, const std::string& name,
                                                     Links links = Links::kFollow,
                                                     FileWriters* writers = nullptr);

// The rest of the regular file open at `fd`, as UTF-8 text (the same texts).
Expected<std::string, std::string> read_text_from(int fd);

// Creates or truncates the regular file and writes `content`; with `sync`,
// asks the system to put it on the disk (a failure of that alone is
// ignored). A link at the name is not followed, and anything but a regular
// file there is refused without waiting on it.
Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content,
                                             bool sync = false, unsigned mode = 0644);
Expected<Unit, std::string> write_whole_file_at(int dir_fd, const std::string& name,
                                                std::string_view content, bool sync = false,
                                                unsigned mode = 0644);

// Writes `content` to a file created anew at `path`: whatever the name held
// (a leftover file, a planted link) is removed first, and the file is then
// created exclusively, so that it is never one another user placed there;
// losing a race for the name to such a user fails ("File exists").
Expected<Unit, std::string> write_new_file(const std::string& path, std::string_view content,
                                           bool sync = false, unsigned mode = 0644);
Expected<Unit, std::string> write_new_file_at(int dir_fd, const std::string& name,
                                              std::string_view content, bool sync = false,
                                              unsigned mode = 0644);

// Removes one entry that is not a folder (a link by itself, never what it
// leads to).
Expected<Unit, std::string> remove_file(const std::string& path);
Expected<Unit, std::string> remove_file_at(int dir_fd, const std::string& name);

// Moves `from` over `to` in one step, replacing what is there.
Expected<Unit, std::string> rename_over(const std::string& from, const std::string& to);

// Flushes the folder that holds `path`, so that a rename into it is on the
// disk; a failure is ignored (the document is already in place).
void sync_parent_folder(const std::string& path);

enum class ReplaceStage { kWrite, kRename };
struct ReplaceFailure {
  ReplaceStage stage;
  std::string text;
};

// Writes `content` to `temporary` (created anew, as write_new_file does),
// flushes it when `sync`, renames it over `target` and, when `sync`, flushes
// the folder. A failed rename leaves the temporary file for the next write
// to remove, and the target as it was.
Expected<Unit, ReplaceFailure> replace_through(const std::string& target,
                                               const std::string& temporary,
                                               std::string_view content, bool sync = true);
// The same with both names entries of the folder open at `dir_fd`.
Expected<Unit, ReplaceFailure> replace_through_at(int dir_fd, const std::string& target,
                                                  const std::string& temporary,
                                                  std::string_view content, bool sync = true);

// The path with its extension replaced by `extension` ("a/b.json" and
// "json.tmp" give "a/b.json.tmp"; a name without one, or one that only starts
// with a dot, gets ".extension" appended).
std::string with_extension(const std::string& path, std::string_view extension);

// The folder part of a path, "" when it has none.
std::string parent_folder(const std::string& path);

}  // namespace pelmo::files
