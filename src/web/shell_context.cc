/*
 * Fills the record of fixed values the desktop shell starts from, builds the page's addresses from
 * its scheme and host, and recognizes and words the refusal of reserved operation names.
 */
#include "web/shell_context.h"

#include "web/bridge_script.h"
#include "web/window_icon.h"

namespace pelmo::web {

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
  // Only the address is kept, so the table must outlive the context.
  c.assets = &assets;
  c.scheme = "app";
  c.host = "localhost";
  c.bridge_handler = kBridgeHandlerName;
  // This text still contains the token placeholder; bridge_script_with_token produces the
  // filled-in copy.
  c.bridge_script = kBridgeScript;
  // The program icon's 32-pixel image, until the setup step sets the 48-pixel one.
  const auto pixels = default_window_icon_rgba();
  // The pixels are copied, so the icon owns its data.
  c.default_icon =
      IconImage{kDefaultWindowIconSize, kDefaultWindowIconSize, {pixels.begin(), pixels.end()}};
  return c;
}

std::string built_in_refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool is_built_in_operation(std::string_view name) { return name.starts_with("plugin:"); }

}  // namespace pelmo::web
