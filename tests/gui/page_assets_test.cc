// The built page as compiled into the launcher: the start page, everything
// it names, and nothing loaded from elsewhere.
#include "web/page_assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace pelmo::web {
namespace {

const EmbeddedAssetTable& table() { return page_asset_table(); }

std::set<std::string> references(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(PageAssets, TheStartPageNamesItsScriptStyleSheetAndFirstFacesByRelativeAddresses) {
  auto index = resolve_embedded_asset(table(), "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->media_type, "text/html");
  EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  auto named =
      references(index->bytes, std::regex(R"((?:src|srcset|href)="\./(assets/[^" ]+)[" ])"));
  // The entry script, its style sheet, the logo of the document's own splash
  // (for ordinary and for denser screens), and the faces that the splash and
  // the sign-in card draw first (preloaded); no other face, no other image.
  std::set<std::string> faces;
  int scripts = 0, sheets = 0, images = 0;
  for (const std::string& path : named) {
    auto asset = resolve_embedded_asset(table(), "/" + path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->key, "/" + path);
    if (path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(asset->media_type, "text/javascript") << path;
    } else if (path.ends_with(".css")) {
      ++sheets;
      EXPECT_EQ(asset->media_type, "text/css") << path;
    } else if (path.ends_with(".png")) {
      // The splash's logo is a picture: a vector logo drawn through filters
      // made the first frame slow.
      ++images;
      EXPECT_EQ(asset->media_type, "image/png") << path;
      EXPECT_TRUE(path.starts_with("assets/logo-splash")) << path;
    } else {
      EXPECT_EQ(asset->media_type, "font/woff2") << path;
      // The build's content hash (eight characters, dashes among them) dropped.
      std::smatch face;
      const std::string file = path.substr(path.rfind('/') + 1);
      ASSERT_TRUE(std::regex_match(file, face, std::regex(R"((.+)-[\w-]{8}\.woff2)"))) << path;
      faces.insert(face[1].str());
    }
  }
  EXPECT_EQ(scripts, 1) << index->bytes;
  EXPECT_EQ(sheets, 1) << index->bytes;
  EXPECT_EQ(images, 2) << index->bytes;
  EXPECT_EQ(faces, (std::set<std::string>{"cinzel-latin-400-normal", "cinzel-latin-700-normal",
                                          "cormorant-garamond-latin-400-italic",
                                          "inter-latin-400-normal", "inter-latin-600-normal"}))
      << index->bytes;
}

TEST(PageAssets, EveryFontTheStyleSheetNamesIsBundled) {
  std::string css_key;
  for (const EmbeddedAsset& a : table().assets) {
    if (a.key.starts_with("/assets/index-") && a.key.ends_with(".css")) css_key = a.key;
  }
  ASSERT_FALSE(css_key.empty());
  auto css = load_embedded_asset(table(), css_key);
  ASSERT_TRUE(css);
  auto fonts = references(*css, std::regex(R"re(url\(\.?/?([^)"']+\.woff2)\))re"));
  EXPECT_GE(fonts.size(), 10u);
  std::set<std::string> families;
  for (const std::string& font : fonts) {
    auto asset = resolve_embedded_asset(table(), "/assets/" + font.substr(font.rfind('/') + 1));
    ASSERT_TRUE(asset) << font;
    EXPECT_EQ(asset->media_type, "font/woff2") << font;
    EXPECT_NE(asset->key, "/index.html") << font;
    families.insert(font.substr(font.rfind('/') + 1,
                                font.find('-', font.rfind('/') + 1) - font.rfind('/') - 1));
  }
  EXPECT_EQ(families, (std::set<std::string>{"cinzel", "cormorant", "inter"}));
}

TEST(PageAssets, NothingIsLoadedFromPublicHosts) {
  for (const EmbeddedAsset& a : table().assets) {
    if (!a.key.ends_with(".html") && !a.key.ends_with(".css")) continue;
    auto text = load_embedded_asset(table(), a.key);
    ASSERT_TRUE(text) << a.key;
    EXPECT_EQ(text->find("https://"), std::string::npos) << a.key;
    EXPECT_EQ(text->find("url(http"), std::string::npos) << a.key;
  }
}

}  // namespace
}  // namespace pelmo::web
