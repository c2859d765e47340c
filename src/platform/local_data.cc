#include "platform/local_data.h"

#include <cstdlib>
#include <system_error>
#include <filesystem>

#include "models/json/utf8.h"

namespace pelmo::platform {

std::optional<std::string> local_app_data_dir() {
  if (const char* v = std::getenv("LOCALAPPDATA")) {
    if (json::utf8_valid(v)) return std::string(v);
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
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
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string parent_folder(const std::string& file_path) {
  return std::filesystem::path(file_path).parent_path().string();
}

bool create_parent_folders(const std::string& file_path, std::string* error) {
  std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace pelmo::platform
