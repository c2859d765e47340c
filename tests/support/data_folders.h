// A launcher data folder, its legacy folder and a key folder of their own
// for one test, with helpers to lay documents in them.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace pelmo::test {

class DataFolders {
 public:
  std::string local() const { return root_.path() + "/local"; }
  std::string data() const { return local() + "/com.pelmoruvo.launcher"; }
  std::string legacy() const { return local() + "/com.ruvo.launchertest"; }
  std::string keys() const { return root_.path() + "/keys"; }
  std::string data_file(const std::string& name) const { return data() + "/" + name; }
  std::string legacy_file(const std::string& name) const { return legacy() + "/" + name; }

  static void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // No LOCALAPPDATA and nothing for the fallback to find either.
  struct NoDataFolder {
    ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv home{"HOME", std::nullopt};
  };

 private:
  TempDir root_;
  ScopedEnv local_app_data_{"LOCALAPPDATA", root_.path() + "/local"};
  ScopedEnv key_dir_{"PELMO_KEY_DIR", root_.path() + "/keys"};
};

}  // namespace pelmo::test
