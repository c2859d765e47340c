// A small embedded asset table made at test time: each file is compressed
// with Brotli as the build-time tool does, or stored as given (to test
// streams that cannot be decompressed).
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/embedded_assets.h"

namespace pelmo::test {

class AssetFixture {
 public:
  struct File {
    std::string key;
    std::string content;
    bool corrupt = false;  // store bytes that are not a Brotli stream
  };

  explicit AssetFixture(std::vector<File> files) {
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.key < b.key; });
    files_ = std::move(files);
    stored_.reserve(files_.size());
    for (const File& f : files_) {
      std::string s;
      if (f.corrupt) {
        s = "\xff\xff\xff not brotli";
      } else {
        std::size_t size = BrotliEncoderMaxCompressedSize(f.content.size()) + 16;
        s.resize(size);
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              f.content.size(),
                              reinterpret_cast<const std::uint8_t*>(f.content.data()), &size,
                              reinterpret_cast<std::uint8_t*>(s.data()));
        s.resize(size);
      }
      stored_.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored_[i].data());
      assets_.push_back({files_[i].key, {bytes, stored_[i].size()}, files_[i].content.size()});
    }
    table_.assets = assets_;
  }
  AssetFixture(const AssetFixture&) = delete;
  AssetFixture& operator=(const AssetFixture&) = delete;

  const web::EmbeddedAssetTable& table() const { return table_; }

 private:
  std::vector<File> files_;
  std::vector<std::string> stored_;
  std::vector<web::EmbeddedAsset> assets_;
  web::EmbeddedAssetTable table_;
};

}  // namespace pelmo::test
