// The page's files compiled into the launcher, and how a request of the
// window's web view for a path of its own origin is answered from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmo::web {

// One file of the built page: its key ("/index.html", "/assets/x-AbCd1234.js"),
// stored as one Brotli stream, with the size of the file itself.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
  std::size_t size = 0;
};

// Constant data of the program; `assets` is sorted by key (byte order).
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
};

// The bytes of the file under `key`, or none when the key is absent or its
// stream cannot be decompressed.
std::optional<std::string> load_embedded_asset(const EmbeddedAssetTable& table,
                                               std::string_view key);

struct AssetResponse {
  std::string key;  // the key finally served
  std::string media_type;
  std::string bytes;
};

// Answers a request path of the page's origin (the path part of the address,
// still percent-encoded). Paths that name no file fall back, in turn, to the
// path with ".html", the path with "/index.html" and the start page; none
// only when even the start page is missing.
std::optional<AssetResponse> resolve_embedded_asset(const EmbeddedAssetTable& table,
                                                    std::string_view request_path);

// The media type of `content` served for `path`: from the content's leading
// bytes when they are a known binary signature (never for ".svg"), else from
// the path's extension.
std::string_view asset_media_type(std::string_view path, std::string_view content);

}  // namespace pelmo::web
