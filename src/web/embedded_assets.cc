/*
 * Answers page requests from a sorted table of Brotli-compressed files held in memory. A request
 * path is percent-decoded, expanded into fallback candidates, and each candidate is normalized to
 * a table key. The first one that is found and decompresses is served. Its media type comes from
 * the content's leading bytes or the requested path's extension. The table is only read, so
 * requests share no changing state.
 */
#include "web/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/base/utf8.h"

namespace pelmo::web {
namespace {

constexpr std::string_view kStartPage = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; a "%" not followed by two hex digits stays as it is, and
// byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view in) {
  // Two passes are needed because one character may be spread over several escapes: "%C3%A9" must
  // become two bytes before it can be checked as UTF-8.
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this skips the whole escape, so decoding happens once: "%2541"
        // gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(in[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::uint32_t cp = 0;
    std::size_t n = utf8_decode(rest, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Dropping a single byte guarantees progress and lets decoding resume at the next valid
      // character.
      rest.remove_prefix(1);
    } else {
      out.append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  return out;
}

// "/" and the path's parts joined by "/"; either slash separates parts, and
// empty and "." parts are dropped.
std::string key_of(std::string_view path) {
  // For example, "assets\\.//x.js" gives "/assets/x.js", and an empty path gives "/". A ".." part
  // is kept as plain text, since keys are only compared and never opened as files.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view key) {
  // The binary search relies on the table's byte order. It yields the first key not less than the
  // wanted one, which may be a different key, hence the equality check. The returned pointer
  // refers into the table.
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == table.assets.end() || it->key != key) return nullptr;
  return &*it;
}

bool starts_with_at(std::string_view s, std::size_t at, std::string_view prefix) {
  // The length check comes first because substr throws when its start lies past the end.
  return s.size() >= at + prefix.size() && s.substr(at, prefix.size()) == prefix;
}

// Signatures of the binary formats a page carries. Text formats give none,
// and the extension decides.
std::optional<std::string_view> sniff(std::string_view c) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length; without it, signatures containing zero bytes,
  // such as the icon's, would be cut at the first zero.
  if (starts_with_at(c, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with_at(c, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_at(c, 0, "GIF87a"sv) || starts_with_at(c, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with_at(c, 0, "RIFF"sv) && starts_with_at(c, 8, "WEBP"sv)) return "image/webp";
  // Must precede the plain "ftyp" test, which matches AVIF files too and would report them as
  // video/mp4.
  if (starts_with_at(c, 4, "ftypavif"sv)) return "image/avif";
  if (starts_with_at(c, 4, "ftyp"sv)) return "video/mp4";
  if (starts_with_at(c, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts_with_at(c, 0, "wOF2"sv)) return "font/woff2";
  if (starts_with_at(c, 0, "wOFF"sv)) return "font/woff";
  if (starts_with_at(c, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_at(c, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with_at(c, 0, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  if (starts_with_at(c, 0, "OggS"sv)) return "audio/ogg";
  if (starts_with_at(c, 0, "ID3"sv)) return "audio/mpeg";
  return std::nullopt;
}

std::string_view extension_of(std::string_view path) {
  // The folder part is cut off first, so "v1.2/readme" has no extension. Only the text after the
  // last dot counts, and its case is kept.
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kByExtension{{
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    // What the bundled page carries besides.
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
}};

}  // namespace

std::string_view asset_media_type(std::string_view path, std::string_view content) {
  std::string_view ext = extension_of(path);
  if (ext != "svg") {
    if (auto sniffed = sniff(content)) return *sniffed;
  }
  // The comparison is case-sensitive. An unknown or missing extension falls through to text/html,
  // which suits extensionless page paths such as "about".
  for (const auto& [e, type] : kByExtension) {
    if (e == ext) return type;
  }
  return "text/html";
}

std::optional<std::string> load_embedded_asset(const EmbeddedAssetTable& table,
                                               std::string_view key) {
  const EmbeddedAsset* asset = find_asset(table, key);
  if (!asset) return std::nullopt;
  std::string out(asset->size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written. A stream longer than the
  // recorded size fails to decode, and a shorter one is caught by the comparison.
  std::size_t decoded = out.size();
  auto* buffer = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset->stored.size(), asset->stored.data(), &decoded, buffer) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset->size) {
    return std::nullopt;
  }
  return out;
}

std::optional<AssetResponse> resolve_embedded_asset(const EmbeddedAssetTable& table,
                                                    std::string_view request_path) {
  // Only one trailing slash is removed, and before decoding, so "/" becomes empty and selects the
  // start page.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = kStartPage;
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string(kStartPage)};
  for (const std::string& candidate : candidates) {
    std::string key = key_of(candidate);
    auto bytes = load_embedded_asset(table, key);
    if (!bytes) continue;
    // Uses the requested path, not the candidate that matched. This must run before bytes is moved
    // from below.
    std::string media_type(asset_media_type(path, *bytes));
    return AssetResponse{std::move(key), std::move(media_type), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace pelmo::web
