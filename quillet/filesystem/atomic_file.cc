#include "quillet/filesystem/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "models/json/utf8.h"
#include "quillet/filesystem/client_file.h"

namespace pelmo::quillet {

namespace {
Unexpected<std::string> os_error() { return unexpected(system_error_text(errno)); }
}  // namespace

Expected<std::string, std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error();
  std::string text;
  struct stat st{};
  if (fstat(fd.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!json::utf8_valid(text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content,
                                             bool sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return os_error();
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync) (void)fsync(fd.get());
  if (::close(fd.release()) != 0) return os_error();
  return Unit{};
}

Expected<Unit, std::string> rename_over(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return os_error();
  return Unit{};
}

std::string with_extension(const std::string& path, std::string_view extension) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name(path.data() + name_start, path.size() - name_start);
  std::size_t dot = name.find_last_of('.');
  std::string out;
  // A name that only starts with a dot (".cache") has no extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    out = path;
  } else {
    out = path.substr(0, name_start + dot);
  }
  out += '.';
  out += extension;
  return out;
}

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Expected<Unit, std::string> create_folders(const std::string& path) {
  if (path.empty()) return Unit{};
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unit{};
    return unexpected(system_error_text(EEXIST));
  }
  std::string parent = parent_folder(path);
  if (!parent.empty() && parent != path) {
    if (auto up = create_folders(parent); !up) return up;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return os_error();
  return Unit{};
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Expected<Unit, std::string> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_error();
  return Unit{};
}

}  // namespace pelmo::quillet
