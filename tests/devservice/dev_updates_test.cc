// The development service's manifests: each file's size and digest as the
// reference hasher gives them, so that the launcher's hashing is tested
// against something it did not compute itself.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "support/b3sum.h"
#include "support/temp_dir.h"

namespace pelmo::dev {
namespace {

TEST(DevUpdates, ThePublishedManifestHasTheReferenceDigestOfEveryFile) {
  test::TempDir folder;
  // Around the 64 KiB the service reads at a time, and nothing at all.
  const std::map<std::string, std::size_t> sizes = {{"empty.bin", 0},
                                                    {"one.bin", 1},
                                                    {"data/chunk.pak", 65536},
                                                    {"data/more.pak", 65536 * 3 + 17}};
  for (const auto& [name, size] : sizes) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
      bytes.push_back(static_cast<char>((i * 131 + size) % 251));
    test::write_file(folder.file(name), bytes);
  }

  DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  ASSERT_TRUE(service.publish_release_from_folder(folder.path()));
  httplib::Client client("127.0.0.1", service.port());
  auto res = client.Get("/updates/manifest");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto manifest = nlohmann::json::parse(res->body);

  std::map<std::string, std::pair<std::uint64_t, std::string>> listed;
  for (const auto& file : manifest.at("files")) {
    listed[file.at("path").get<std::string>()] = {file.at("size").get<std::uint64_t>(),
                                                  file.at("blake3").get<std::string>()};
  }
  ASSERT_EQ(listed.size(), sizes.size());
  for (const auto& [name, size] : sizes) {
    ASSERT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(listed[name].first, size) << name;
    EXPECT_EQ(listed[name].second, test::b3sum(folder.file(name))) << name;
    EXPECT_EQ(service.release_blob_path(name), "blobs/" + listed[name].second) << name;
  }
}

}  // namespace
}  // namespace pelmo::dev
