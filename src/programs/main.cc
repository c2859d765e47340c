// The windowed launcher: the core's start-up on the GTK + WebKitGTK shell.
#include "app/launcher.h"
#include "common/base/process_memory.h"
#include "platform/folder_picker.h"
#include "platform/scripted_folder_picker.h"
#include "web/page_assets.h"
#include "window/gtk_folder_picker.h"
#include "window/gtk_shell.h"

int main(int argc, char** argv) {
  // Before GTK starts any thread: the release's documents are read and
  // written on the blocking pool's threads, and one reserved heap serves them.
  pelmo::prepare_process_memory(pelmo::HeapArenas::kOne);
  pelmo::window::GtkShellOptions options = pelmo::window::parse_shell_flags(argc, argv);
  options.assets = &pelmo::web::page_asset_table();
  pelmo::window::GtkShellBackend backend(options);
  // Page flows script the dialogs through the environment (see
  // platform/scripted_folder_picker.h); a kind left unscripted stays real.
  auto dialogs = pelmo::window::make_gtk_folder_picker();
  auto scripted = pelmo::platform::ScriptedFolderPicker::from_environment(dialogs);
  pelmo::platform::set_folder_picker(scripted ? scripted : dialogs);
  return pelmo::launcher_main(backend);
}
