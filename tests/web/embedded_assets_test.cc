// Resolving the page's requests against the compiled-in table.
#include "web/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/asset_fixture.h"
#include "web/shell_context.h"
#include "web/window_icon.h"

namespace pelmo::web {
namespace {

const std::string kIndex = "<!doctype html><html><body>start</body></html>";
// The explicit length of 8 makes the string from exactly the signature bytes, whatever their
// values. The readable tail lets a comparison notice lost or altered content after the signature.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "logo-pixels";
const std::string kWoff2 = "wOF2 font data";

// The table is built on the first call and then shared by the tests. Being a function-local
// static, it keeps one address for the rest of the run, which the pointer comparison in the
// ShellContext test depends on.
const test::AssetFixture& fixture() {
  // Keys are stored decoded, with a leading slash and forward slashes. The entry whose third field
  // is true stands for a stream that cannot be unpacked, so its text must not turn up in a
  // response.
  static const test::AssetFixture f({
      {"/index.html", kIndex},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/index-uhUIRceY.js", "console.log(1)"},
      {"/assets/index-qysg5Fdk.css", "body{}"},
      {"/assets/logo-BT5ieUv3.png", kPng},
      {"/assets/inter-latin-400-normal-X1.woff2", kWoff2},
      {"/assets/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/assets/data.json", "{}"},
      {"/assets/broken.js", "never served", true},
      {"/assets/notes.xyz", "plain words"},
      {"/assets/caf\xC3\xA9.txt", "accent"},
  });
  return f;
}

// One lookup and its expected result. The key and the media type are separate expectations because
// a fallback can serve one file under the type implied by another name.
struct AssetCase {
  const char* request;
  const char* served_key;
  const char* media_type;
};

class ResolveTest : public testing::TestWithParam<AssetCase> {};

TEST_P(ResolveTest, ServesTheKeyWithItsMediaType) {
  const AssetCase& c = GetParam();
  auto response = resolve_embedded_asset(fixture().table(), c.request);
  // An assertion rather than an expectation, since the lines below dereference the optional and
  // must not run when it is empty.
  ASSERT_TRUE(response.has_value()) << c.request;
  EXPECT_EQ(response->key, c.served_key) << c.request;
  EXPECT_EQ(response->media_type, c.media_type) << c.request;
}

// The requests cover normalisation first and fallback second. "%2D" decodes to "-", a backslash
// counts as a slash, and empty or "." segments drop out, so "/assets//./index-qysg5Fdk.css"
// becomes "/assets/index-qysg5Fdk.css". A path with no exact key may still match with ".html" or
// "/index.html" appended, as "/about" and "/docs" do; otherwise "/index.html" answers. An unknown
// extension such as ".xyz" yields text/html.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTest,
    testing::Values(
        AssetCase{"/", "/index.html", "text/html"}, AssetCase{"", "/index.html", "text/html"},
        AssetCase{"/index.html", "/index.html", "text/html"},
        AssetCase{"/index.html/", "/index.html", "text/html"},
        // A path that names no file is the page's own route.
        AssetCase{"/settings", "/index.html", "text/html"},
        AssetCase{"/about", "/about.html", "text/html"},
        AssetCase{"/docs", "/docs/index.html", "text/html"},
        AssetCase{"/docs/", "/docs/index.html", "text/html"},
        AssetCase{"/assets/index-uhUIRceY.js", "/assets/index-uhUIRceY.js", "text/javascript"},
        AssetCase{"/assets/index%2Dqysg5Fdk.css", "/assets/index-qysg5Fdk.css", "text/css"},
        AssetCase{"/assets//./index-qysg5Fdk.css", "/assets/index-qysg5Fdk.css", "text/css"},
        AssetCase{"/assets\\index-qysg5Fdk.css", "/assets/index-qysg5Fdk.css", "text/css"},
        AssetCase{"/assets/logo-BT5ieUv3.png", "/assets/logo-BT5ieUv3.png", "image/png"},
        AssetCase{"/assets/inter-latin-400-normal-X1.woff2",
                  "/assets/inter-latin-400-normal-X1.woff2", "font/woff2"},
        AssetCase{"/assets/icon.svg", "/assets/icon.svg", "image/svg+xml"},
        AssetCase{"/assets/data.json", "/assets/data.json", "application/json"},
        AssetCase{"/assets/notes.xyz", "/assets/notes.xyz", "text/html"},
        AssetCase{"/assets/caf%C3%A9.txt", "/assets/caf\xC3\xA9.txt", "text/plain"},
        // A stream that cannot be decompressed counts as absent.
        AssetCase{"/assets/broken.js", "/index.html", "text/javascript"},
        // The extension of the requested path decides, not the
        // key finally served.
        AssetCase{"/missing.css", "/index.html", "text/css"}));

TEST(EmbeddedAssets, ServesTheStoredBytesUnchanged) {
  auto index = resolve_embedded_asset(fixture().table(), "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, kIndex);
  // The logo holds a byte above 0x7F and a CR LF pair, so text conversion or newline translation
  // on the way out would show up here.
  auto logo = resolve_embedded_asset(fixture().table(), "/assets/logo-BT5ieUv3.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->bytes, kPng);
}

TEST(EmbeddedAssets, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
  // "%FF" names no key, so the start page answers; the media type follows
  // the extension of the decoded path.
  auto response = resolve_embedded_asset(fixture().table(), "/assets/%FF.txt");
  // The request still succeeds: an undecodable byte leads to the ordinary fallback, not to an
  // empty result.
  ASSERT_TRUE(response);
  EXPECT_EQ(response->key, "/index.html");
  EXPECT_EQ(response->media_type, "text/plain");
}

// The fallback needs "/index.html" in the table. Without it an unmatched path gives an empty
// optional, while a key that exists is still served.
TEST(EmbeddedAssets, WithoutAStartPageNothingIsFound) {
  test::AssetFixture empty(std::vector<test::AssetFixture::File>{{"/assets/a.js", "1"}});
  EXPECT_FALSE(resolve_embedded_asset(empty.table(), "/"));
  EXPECT_FALSE(resolve_embedded_asset(empty.table(), "/nothing"));
  EXPECT_TRUE(resolve_embedded_asset(empty.table(), "/assets/a.js"));
}

TEST(EmbeddedAssets, MediaTypeFromContentExceptForSvg) {
  const std::string png = kPng;
  // The PNG signature outweighs the ".bin" extension.
  EXPECT_EQ(asset_media_type("a.bin", png), "image/png");
  // For ".svg" the name wins even over PNG bytes.
  EXPECT_EQ(asset_media_type("a.svg", png), "image/svg+xml");
  // The literal is split because "\x18f" would be read as one longer hex escape. The length 12,
  // four bytes plus the eight of "ftypisom", is needed since the data starts with zero bytes that
  // would otherwise end the string.
  EXPECT_EQ(asset_media_type("clip.mp4", std::string("\0\0\0\x18"
                                                     "ftypisom",
                                                     12)),
            "video/mp4");
  EXPECT_EQ(asset_media_type("a.webp", "RIFF\x10\0\0\0WEBPVP8 "), "image/webp");
  EXPECT_EQ(asset_media_type("f.woff", "wOFF...."), "font/woff");
  // With neither a known signature nor an extension, the answer is text/html.
  EXPECT_EQ(asset_media_type("noext", "text"), "text/html");
}

TEST(ShellContext, DescribesTheOneWindowAndTheOrigin) {
  ShellContext c = generate_shell_context(fixture().table());
  EXPECT_EQ(c.product_name, "Pelmo-Ruvo");
  EXPECT_EQ(c.version, "0.9.9");
  EXPECT_EQ(c.identifier, "com.pelmoruvo.launcher");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.width, 1480);
  EXPECT_EQ(c.main_window.height, 831);
  EXPECT_FALSE(c.main_window.resizable);
  EXPECT_FALSE(c.main_window.decorated);
  EXPECT_EQ(c.start_url(), "app://localhost/index.html");
  // The context keeps a pointer to the caller's table rather than a copy, so the table has to
  // outlive the context.
  EXPECT_EQ(c.assets, &fixture().table());
  // The window starts with the program icon's own 32-pixel image.
  EXPECT_EQ(c.default_icon.width, 32);
  EXPECT_EQ(c.default_icon.height, 32);
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(c.default_icon.rgba.size(), 4096u);
  EXPECT_TRUE(std::ranges::equal(c.default_icon.rgba, default_window_icon_rgba()));
  // The script has to contain the handler's name, so changing one without the other fails here.
  EXPECT_NE(c.bridge_script.find(c.bridge_handler), std::string_view::npos);
}

TEST(ShellContext, RefusesTheShellsBuiltInOperations) {
  EXPECT_TRUE(is_built_in_operation("plugin:window|minimize"));
  EXPECT_FALSE(is_built_in_operation("minimize_main_window"));
  // The refusal repeats the whole operation name, "plugin:window|" prefix included.
  EXPECT_EQ(built_in_refusal_text("plugin:window|minimize"),
            "Command plugin:window|minimize not allowed by ACL");
}

}  // namespace
}  // namespace pelmo::web
