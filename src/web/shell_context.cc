#include "web/shell_context.h"

#include "web/bridge_script.h"

namespace pelmo::web {
namespace {

// The window's icon until the setup step sets the launcher's own: a gold
// diamond on the night colour of the page.
IconImage diamond_icon(int size) {
  IconImage icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  const int half = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int d = (x >= half ? x - half : half - 1 - x) + (y >= half ? y - half : half - 1 - y);
      const bool gold = d < half - 2;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = gold ? 0xc8 : 0x01;
      p[1] = gold ? 0xaa : 0x0a;
      p[2] = gold ? 0x6e : 0x13;
      p[3] = 0xff;
    }
  }
  return icon;
}

}  // namespace

std::string ShellContext::origin_prefix() const {
  return std::string(scheme) + "://" + std::string(host) + "/";
}

std::string ShellContext::start_url() const {
  return origin_prefix() + std::string(main_window.page);
}

ShellContext generate_shell_context(const EmbeddedAssetTable& assets) {
  ShellContext c;
  c.product_name = "Pelmo-Ruvo";
  c.version = PELMO_VERSION;
  c.identifier = "com.pelmoruvo.launcher";
  c.main_window = WindowConfig{.label = "main",
                               .page = "index.html",
                               .title = c.product_name,
                               .width = 1480,
                               .height = 831,
                               .resizable = false,
                               .decorated = false,
                               .centered = true};
  c.assets = &assets;
  c.scheme = "app";
  c.host = "localhost";
  c.bridge_handler = kBridgeHandlerName;
  c.bridge_script = kBridgeScript;
  c.default_icon = diamond_icon(32);
  return c;
}

std::string built_in_refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool is_built_in_operation(std::string_view name) { return name.starts_with("plugin:"); }

}  // namespace pelmo::web
