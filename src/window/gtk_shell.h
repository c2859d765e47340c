// The desktop shell on GTK 3 and WebKitGTK 4.1: one undecorated, fixed-size
// window whose web view shows the embedded page at the launcher's own origin
// and carries the page's calls to the launcher's command handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/shell.h"
#include "web/embedded_assets.h"

namespace pelmo::window {

struct GtkShellOptions {
  const web::EmbeddedAssetTable* assets = nullptr;
  // Lets WebKitWebDriver drive the window (it starts the launcher itself).
  bool automation = false;
};

// The shell's own command-line flags; anything else is ignored.
GtkShellOptions parse_shell_flags(int argc, char** argv);

class GtkShellBackend final : public ShellBackend {
 public:
  explicit GtkShellBackend(GtkShellOptions options);
  ~GtkShellBackend() override;
  GtkShellBackend(const GtkShellBackend&) = delete;
  GtkShellBackend& operator=(const GtkShellBackend&) = delete;

  Expected<Unit, std::string> build_context() override;
  Expected<Unit, std::string> build_application(LauncherDescription description) override;
  int run(std::function<void(AppHandle&, RunEvent)> on_run_event) override;

  // For tests, main thread. Called each time a document of the page has
  // finished loading.
  void on_page_loaded(std::function<void()> callback);
  // For tests, main thread. Runs `body` as an async function in the page and
  // hands over the JSON text of what it returned, or the exception's message
  // with `ok` false.
  void evaluate_in_page(const std::string& body, std::function<void(bool ok, std::string)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmo::window
