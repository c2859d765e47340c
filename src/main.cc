// The windowed launcher: the core's start-up on the GTK + WebKitGTK shell.
#include "launcher.h"
#include "platform/folder_picker.h"
#include "platform/gtk/gtk_folder_picker.h"
#include "platform/gtk/gtk_shell.h"
#include "web/page_assets.h"

int main(int argc, char** argv) {
  pelmo::platform::gtk::GtkShellOptions options =
      pelmo::platform::gtk::parse_shell_flags(argc, argv);
  options.assets = &pelmo::web::page_asset_table();
  pelmo::platform::gtk::GtkShellBackend backend(options);
  pelmo::platform::set_folder_picker(pelmo::platform::make_gtk_folder_picker());
  return pelmo::launcher_main(backend);
}
