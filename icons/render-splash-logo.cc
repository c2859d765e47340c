// Makes the splash's logo picture (frontend/src/assets/logo-splash.png): the
// logo as WebKit draws it in the splash, with its brightness and its glow,
// at twice the splash's size, on the splash's own ground (#010a13) with room
// around it for the glow. The splash shows this picture instead of drawing
// the vector logo through two filters in the window's first frame. The
// ground is drawn in, not left transparent: WebKit's transparent snapshots
// come out darker than the page draws them. See README.md.
//
// Usage: render-splash-logo <logo.svg> <out.png> [scale, 1 or 2]   (needs a display)
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The splash's 500 px and its filters (brightness 1.1, a glow of 18 px); a
// larger picture for denser screens is drawn by zooming the page, as such a
// screen would draw it (drawn at 1000 px instead, the logo's gradient comes
// out darker). The margin is the picture's room for the glow (index.html).
constexpr int kWidth = 500;
constexpr int kMargin = 28;

struct Job {
  const char* out = nullptr;
  int status = 1;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::fprintf(stderr, "render-splash-logo: %s\n", error ? error->message : "no snapshot");
    g_clear_error(&error);
  } else {
    job->status = cairo_surface_write_to_png(surface, job->out) == CAIRO_STATUS_SUCCESS ? 0 : 1;
    if (job->status == 0) {
      std::printf("%s: %d x %d\n", job->out, cairo_image_surface_get_width(surface),
                  cairo_image_surface_get_height(surface));
    }
    cairo_surface_destroy(surface);
  }
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, data);
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc == 4 ? std::atof(argv[3]) : 1.0;
  if ((argc != 3 && argc != 4) || scale < 1 || scale > 4) {
    std::fprintf(stderr, "usage: render-splash-logo <logo.svg> <out.png> [scale, 1 or 2]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  char* svg = realpath(argv[1], nullptr);
  if (!svg) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string page =
      "<!doctype html><html><body style=\"margin:0;padding:" + std::to_string(kMargin) +
      "px;width:" + std::to_string(kWidth) + "px;background:#010a13\"><img src=\"file://" +
      std::string(svg) +
      "\" style=\"display:block;width:100%;filter:brightness(1.1) "
      "drop-shadow(0 0 18px rgba(200,170,110,0.25))\"></body></html>";
  std::free(svg);

  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), scale);
  gtk_widget_set_size_request(view, static_cast<int>((kWidth + 2 * kMargin) * scale), 64);
  gtk_container_add(GTK_CONTAINER(window), view);
  Job job{argv[2]};
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &job);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///");
  gtk_main();
  return job.status;
}
