// A release of a few client files of real bytes, published by the
// development service (which then serves their blobs), and a game folder
// copied from it and damaged in every way a repair must mend: a missing
// file, one of another size, one of the same size with other bytes, the
// player's own protected file, and two paths that share one blob (one
// missing, one changed).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dev_service.h"
#include "support/b3sum.h"
#include "support/temp_dir.h"

namespace pelmo::test {

class RepairFixture {
 public:
  // In byte order of their paths, the order in which they are placed.
  static inline const std::vector<std::string> kRepaired = {
      "Data/Deep/c.bin", "Data/b.bin", "Shared/Two.pak", "Shared/one.pak", "a.bin"};
  static constexpr std::uint64_t kSizeA = 200000, kSizeB = 150000, kSizeC = 300000,
                                 kSizeShared = 100000;
  // The twins count once.
  static constexpr std::uint64_t kDownloadBytes = kSizeA + kSizeB + kSizeC + kSizeShared;
  static constexpr std::uint64_t kManifestFiles = 7;

  explicit RepairFixture(dev::DevSecurityService& service) : service_(service) {}

  std::string release(const std::string& relative = "") const {
    return dir_.file("release/" + relative);
  }
  std::string game(const std::string& relative = "") const {
    return relative.empty() ? dir_.file("game") : dir_.file("game/" + relative);
  }
  std::string workspace(const std::string& relative = "") const {
    return relative.empty() ? game(".pelmo-updater") : game(".pelmo-updater/" + relative);
  }
  std::string log() const { return read_file(workspace("client-verification.log")); }
  std::string local_app_data() const { return dir_.file("local"); }

  static std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  static void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // The release, published, and a healthy copy of it as the game folder.
  void publish_and_copy() {
    write(release("a.bin"), random_bytes(kSizeA, 1));
    write(release("Data/b.bin"), random_bytes(kSizeB, 2));
    write(release("Data/Deep/c.bin"), random_bytes(kSizeC, 3));
    write(release("d.bin"), "a healthy file");
    write(release("system.cfg"), "release defaults");
    std::string shared = random_bytes(kSizeShared, 4);
    write(release("Shared/one.pak"), shared);
    write(release("Shared/Two.pak"), shared);
    ASSERT_TRUE(service_.publish_release_from_folder(release()));
    std::filesystem::copy(release(), game(), std::filesystem::copy_options::recursive);
  }

  void damage() const {
    std::filesystem::remove(game("a.bin"));
    write(game("Data/b.bin"), "cut short");
    std::string c = read_file(game("Data/Deep/c.bin"));
    c[c.size() / 2] = static_cast<char>(~c[c.size() / 2]);
    write(game("Data/Deep/c.bin"), c);
    write(game("system.cfg"), "the player's settings");
    std::filesystem::remove(game("Shared/one.pak"));
    std::string two = read_file(game("Shared/Two.pak"));
    two[0] = static_cast<char>(~two[0]);
    write(game("Shared/Two.pak"), two);
    // Long ago: a file placed later never shares its second with the damage
    // (the hash cache keeps whole seconds).
    for (const char* f : {"Data/b.bin", "Data/Deep/c.bin", "system.cfg", "Shared/Two.pak"}) {
      std::filesystem::last_write_time(
          game(f), std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }
  }

  // Every file but the protected one as the release has it.
  void expect_repaired() const {
    for (const char* f :
         {"a.bin", "Data/b.bin", "Data/Deep/c.bin", "d.bin", "Shared/one.pak", "Shared/Two.pak"}) {
      EXPECT_EQ(b3sum(game(f)), b3sum(release(f))) << f;
    }
    EXPECT_EQ(read_file(game("system.cfg")), "the player's settings");
  }

 private:
  TempDir dir_;
  dev::DevSecurityService& service_;
};

}  // namespace pelmo::test
