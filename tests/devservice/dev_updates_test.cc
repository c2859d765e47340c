// The development service's manifests: each file's size and digest as the
// reference hasher gives them, so that the launcher's hashing is tested
// against something it did not compute itself.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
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

// The manifest names the service's own address, so the body a service serves
// for one folder changes with the port it was started on. Its tag follows
// the body: a launcher that kept the tag of a service gone with its port is
// sent the new service's manifest in full, and one that kept the tag of the
// very body served is answered 304.
TEST(DevUpdates, TheManifestsTagNamesItsBodyWhateverTheServicesStart) {
  test::TempDir folder;
  ASSERT_TRUE(DevSecurityService::generate_release_folder(folder.file("client"), 3));
  struct Served {
    int port = 0;
    std::string tag;
    std::string body;
  };
  auto serve = [&](DevSecurityService& service, int port) {
    Served served;
    served.port = service.start(port);
    EXPECT_GT(served.port, 0);
    EXPECT_TRUE(service.publish_release_from_folder(folder.file("client")));
    httplib::Client client("127.0.0.1", served.port);
    auto res = client.Get("/updates/manifest");
    EXPECT_TRUE(res);
    if (!res) return served;
    EXPECT_EQ(res->status, 200);
    served.tag = res->get_header_value("ETag");
    served.body = res->body;
    return served;
  };
  auto ask = [](int port, const std::string& tag) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/updates/manifest", {{"If-None-Match", tag}});
    return res ? res->status : -1;
  };

  auto first = std::make_unique<DevSecurityService>();
  DevSecurityService second;
  const Served a = serve(*first, 0);
  const Served b = serve(second, 0);
  ASSERT_NE(a.port, b.port);
  ASSERT_NE(a.body, b.body);
  EXPECT_FALSE(a.tag.empty());
  EXPECT_NE(a.tag, b.tag);
  EXPECT_NE(b.body.find("127.0.0.1:" + std::to_string(b.port)), std::string::npos);
  EXPECT_EQ(ask(b.port, a.tag), 200);
  EXPECT_EQ(ask(b.port, b.tag), 304);

  // Another service started where the first one was serves the same body
  // under the same tag.
  const int gone = a.port;
  first.reset();
  DevSecurityService again;
  const Served c = serve(again, gone);
  ASSERT_EQ(c.port, gone);
  ASSERT_EQ(c.body, a.body);
  EXPECT_EQ(c.tag, a.tag);
  EXPECT_EQ(ask(c.port, a.tag), 304);
  EXPECT_EQ(ask(c.port, b.tag), 200);
}

}  // namespace
}  // namespace pelmo::dev
