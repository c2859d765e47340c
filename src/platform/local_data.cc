/*
 * Finds the user's data folders from the environment and makes folders ready to hold the user's
 * documents. local_app_data_dir picks the base, and the launcher and legacy folders are that base
 * joined with a fixed name, or nothing when there is no base. ensure_private_folder first creates,
 * then judges, because creation accepts whatever already stands at the name. Each
 * is_private_folder overload hands on to the one that takes an ownership, where the rule itself is
 * kept.
 */
#include "platform/local_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/base/error_text.h"
#include "common/base/utf8.h"

namespace pelmo::platform {

std::optional<std::string> local_app_data_dir() {
  if (const char* v = std::getenv("LOCALAPPDATA")) {
    // A value that utf8_valid refuses is passed over, and the XDG folders are tried as if the
    // variable were unset.
    if (utf8_valid(v)) return std::string(v);
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
  // With XDG_DATA_HOME set to the relative "data" and HOME to "/home/u", the result is
  // "/home/u/.local/share".
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return join_path(home, ".local/share");
  }
  return std::nullopt;
}

std::optional<std::string> launcher_data_dir() {
  auto base = local_app_data_dir();
  if (!base) return std::nullopt;
  return join_path(*base, kLauncherFolderName);
}

std::optional<std::string> legacy_data_dir() {
  auto base = local_app_data_dir();
  if (!base) return std::nullopt;
  return join_path(*base, kLegacyFolderName);
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // "/a" and "/a/" both give "/a/b" for the name "b"; a slash that leads the name is kept, so "/b"
  // gives "/a//b".
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string parent_folder(const std::string& file_path) {
  return std::filesystem::path(file_path).parent_path().string();
}

Expected<Unit, std::string> create_parent_folders(const std::string& file_path) {
  std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  if (parent.empty()) return Unit{};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return unexpected(ec.message());
  return Unit{};
}

namespace {
void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}
}  // namespace

Expected<Unit, std::string> create_private_folder(const std::string& folder) {
  // For "/a/b/" the parent path would be "/a/b", and the next step would create the folder itself
  // in the usual mode before mkdir could apply 0700.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  PELMO_TRY(create_parent_folders(name));
  if (::mkdir(name.c_str(), 0700) == 0 || errno == EEXIST) return Unit{};
  return unexpected(error_text(errno));
}

bool is_private_folder(const std::string& folder, std::string* error) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    set_error(error, error_text(errno));
    return false;
  }
  return is_private_folder(st, error);
}

bool is_private_folder(const struct stat& st, std::string* error) {
  return is_private_folder(st, files::Ownership(), error);
}

bool is_private_folder(const struct stat& st, const files::Ownership& ownership,
                       std::string* error) {
  // lstat does not follow the last link, so a link would fail the folder check below as well;
  // asked first, it gets a reason of its own.
  if (S_ISLNK(st.st_mode)) {
    set_error(error, "the folder is a link");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_error(error, error_text(ENOTDIR));
    return false;
  }
  if (!ownership.writable_by_nobody_else(st)) {
    set_error(error, "the folder belongs to another user or others may write to it");
    return false;
  }
  return true;
}

Expected<Unit, std::string> ensure_private_folder(const std::string& folder) {
  PELMO_TRY(create_private_folder(folder));
  if (std::string error; !is_private_folder(folder, &error)) return unexpected(std::move(error));
  return Unit{};
}

}  // namespace pelmo::platform
