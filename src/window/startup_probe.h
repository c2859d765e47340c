// Start-up measurement shared by the launcher and the bare reference
// program of bench/startup: with PELMO_STARTUP_PROBE set, once the first
// document has finished loading and the page has produced a frame after
// that (two animation frames), "startup-probe first-paint <CLOCK_MONOTONIC
// ns>" is written to the error output.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pelmo::window {

namespace probe_detail {

inline void on_frame(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, nullptr);
  if (value) g_object_unref(value);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "startup-probe first-paint %lld\n",
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
}

// One measurement per process: later documents are not start-up.
inline void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool measured = false;
  if (event != WEBKIT_LOAD_FINISHED || measured) return;
  measured = true;
  static constexpr const char* kAfterNextFrame =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";
  webkit_web_view_call_async_javascript_function(view, kAfterNextFrame, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_frame, nullptr);
}

}  // namespace probe_detail

inline void arm_startup_probe(WebKitWebView* view) {
  if (!std::getenv("PELMO_STARTUP_PROBE")) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(probe_detail::on_load), nullptr);
}

}  // namespace pelmo::window
