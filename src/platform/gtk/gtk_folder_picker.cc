#include "platform/gtk/gtk_folder_picker.h"

#include <gtk/gtk.h>

#include <utility>

namespace pelmo::platform {

namespace {

struct PendingPick {
  FolderPickRequest request;
  std::function<void(FolderPickOutcome)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A folder that is not on a local file system has no file name; that
    // counts as nothing chosen.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  auto done = std::move(pending->done);
  delete pending;
  done(std::move(chosen));
}

// On the main loop's thread.
gboolean open_dialog(gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  // No display, no dialog: answered like a dialog the player dismissed.
  if (gdk_display_get_default() == nullptr) {
    auto done = std::move(pending->done);
    delete pending;
    done(std::optional<std::string>());
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      pending->request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (pending->request.start_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        pending->request.start_folder->c_str());
  }
  // Closing the window by its frame answers GTK_RESPONSE_DELETE_EVENT, which
  // is a cancel like any other.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

class GtkFolderPicker : public FolderPicker {
 public:
  void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) override {
    g_main_context_invoke(nullptr, open_dialog, new PendingPick{std::move(request), std::move(done)});
  }
};

}  // namespace

std::shared_ptr<FolderPicker> make_gtk_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace pelmo::platform
