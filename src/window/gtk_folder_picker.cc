#include "window/gtk_folder_picker.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace pelmo::window {

namespace {

struct PendingPick {
  GtkFileChooserAction action;
  const char* accept_label;
  std::string title;
  std::optional<std::string> start_folder;
  // Open-file dialogs: the one filter.
  std::string filter_name;
  std::vector<std::string> filter_patterns;
  std::function<void(platform::FolderPickOutcome)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A choice that is not on a local file system has no file name; that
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
      pending->title.c_str(), nullptr, pending->action, "_Cancel", GTK_RESPONSE_CANCEL,
      pending->accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (!pending->filter_patterns.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, pending->filter_name.c_str());
    for (const std::string& pattern : pending->filter_patterns)
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (pending->start_folder)
    gtk_file_chooser_set_current_folder(chooser, pending->start_folder->c_str());
  // Closing the window by its frame answers GTK_RESPONSE_DELETE_EVENT, which
  // is a cancel like any other.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

// Always through an idle source of the default context, dispatched by the
// thread that runs the main loop. g_main_context_invoke would not do: called
// from a worker while the main thread is between iterations, it acquires the
// context and builds the dialog right there, on the worker, racing GTK's own
// thread (seen as widget assertions and freed GdkWindows).
void open_on_main_loop(PendingPick* pending) { g_idle_add(open_dialog, pending); }

class GtkFolderPicker : public platform::FolderPicker {
 public:
  void pick(platform::FolderPickRequest request,
            std::function<void(platform::FolderPickOutcome)> done) override {
    open_on_main_loop(new PendingPick{GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                      "_Select",
                                      std::move(request.title),
                                      std::move(request.start_folder),
                                      {},
                                      {},
                                      std::move(done)});
  }

  void pick_file(platform::FilePickRequest request,
                 std::function<void(platform::FilePickOutcome)> done) override {
    std::vector<std::string> patterns;
    for (const std::string& extension : request.filter_extensions) {
      patterns.push_back(any_case_extension_pattern(extension));
    }
    open_on_main_loop(new PendingPick{GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                                      std::move(request.title), std::move(request.start_folder),
                                      std::move(request.filter_name), std::move(patterns),
                                      std::move(done)});
  }
};

}  // namespace

std::shared_ptr<platform::FolderPicker> make_gtk_folder_picker() {
  return std::make_shared<GtkFolderPicker>();
}

std::string any_case_extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) {
      out += c;
      continue;
    }
    char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    char u = static_cast<char>(l - 'a' + 'A');
    out += '[';
    out += l;
    out += u;
    out += ']';
  }
  return out;
}

}  // namespace pelmo::window
