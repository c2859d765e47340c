// The reference of the start-up benchmark: the least a GTK + WebKitGTK
// program does to show a page in one window of the launcher's size.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/startup_probe.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"margin:0;background:#010a13;color:#f0e6d2;font-family:serif\">"
    "<h1 style=\"text-align:center;margin-top:360px\">Bare page</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1480, 831);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, 1480, 831);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  pelmo::window::arm_startup_probe(WEBKIT_WEB_VIEW(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
