// A game folder whose client is the fake game (tests/fakes/fake_game.cc):
// <temp>/game/bin64/RUVO.bin and bin32/RUVO.bin are copies of it (the
// launch follows no link to its program), and each start of it is recorded
// as one JSON line in <temp>/starts.jsonl.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pelmo::test {

class GameFolder {
 public:
  struct Layout {
    bool bin64 = true;
    bool bin32 = true;
  };

  GameFolder() : GameFolder(Layout{}) {}
  explicit GameFolder(Layout layout) {
    std::filesystem::create_directories(path());
    if (layout.bin64) add_client("bin64");
    if (layout.bin32) add_client("bin32");
  }

  // The game folder (not canonical: the temporary folder may lie behind a
  // link).
  std::string path() const { return dir_.file("game"); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // For FAKE_GAME_RECORD.
  std::string record_path() const { return dir_.file("starts.jsonl"); }

  void add_client(const std::string& bin) {
    std::filesystem::create_directories(path() + "/" + bin);
    const std::string program = path() + "/" + bin + "/RUVO.bin";
    std::filesystem::copy_file(PELMO_FAKE_GAME_PATH, program);
    // Nobody else may change it, whatever the build's umask gave the original.
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }

  // Every start recorded so far, in order.
  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    // A game may be writing its line right now: only ended lines count.
    std::string text = read_file(record_path());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return out;
  }

 private:
  TempDir dir_;
};

// The canonical form of a path, as the launcher reports it.
inline std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

}  // namespace pelmo::test
