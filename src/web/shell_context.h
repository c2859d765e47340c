// Everything the desktop shell needs to start the launcher, fixed at build
// time: identity, the one window, the page's assets and origin, and the
// script that gives the page its bridge to native code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/embedded_assets.h"

namespace pelmo::web {

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // a path inside the embedded assets
  std::string_view title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool decorated = false;
  bool centered = true;
};

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ShellContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  WindowConfig main_window;
  const EmbeddedAssetTable* assets = nullptr;
  // The page's origin is <scheme>://<host>. It must never change between
  // versions: the page's local storage belongs to it.
  std::string_view scheme;
  std::string_view host;
  // The script message handler the bridge posts to.
  std::string_view bridge_handler;
  // Injected into the top document before the page's own scripts.
  std::string_view bridge_script;
  IconImage default_icon;

  // "<scheme>://<host>/"
  std::string origin_prefix() const;
  // The address of the window's start page.
  std::string start_url() const;
};

ShellContext generate_shell_context(const EmbeddedAssetTable& assets);

// The refusal of a call of one of the shell's own built-in operations, which
// the page is not granted: "Command <name> not allowed by ACL".
std::string built_in_refusal_text(std::string_view name);
// Built-in operations are the names the shell reserves ("plugin:..."); they
// never reach the launcher's command table.
bool is_built_in_operation(std::string_view name);

}  // namespace pelmo::web
