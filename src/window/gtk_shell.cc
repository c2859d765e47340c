#include "window/gtk_shell.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/local_data.h"
#include "window/page_watch.h"
#include "window/startup_probe.h"
#ifdef PELMO_DEVELOPMENT_BUILD
#include "platform/file_status.h"
#endif
#include "web/bridge_script.h"
#include "web/shell_context.h"

namespace pelmo::window {
namespace {

constexpr std::string_view kWindowClosed = "the window is closed";
constexpr const char* kNoCommand = "The call names no command.";
constexpr const char* kNotOwnPage = "Only the launcher's own page may call it.";

// Nothing may leave a GTK or WebKit callback: an exception there ends the
// process without its shutdown (game stop, hasher stop). What fails is
// reported and the main loop goes on.
template <class F>
void guarded(const char* where, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the launcher's window failed in %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "the launcher's window failed in %s\n", where);
  }
}

// Whether GL in this session can only be Mesa's software rasteriser: WebKit
// draws through a GPU's render node, and without one (a virtual display, a
// machine without a graphics driver) every GL call runs on the CPU; so it
// does when the user has asked Mesa for its software driver.
bool gl_is_software() {
  if (platform::graphics_flag_on(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  for (int minor = 128; minor < 136; ++minor) {
    const std::string node = "/dev/dri/renderD" + std::to_string(minor);
    if (::access(node.c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

// With software GL, painting the page's layers through GL only does the
// CPU's work a second time and keeps every surface twice: once as a picture
// and once as a texture of the software driver, with a GL context, shader
// set and caches for each painting thread. The picture is the same when the
// web process paints its tiles on the CPU and hands them to the compositor;
// the layers, their filters and the video stay composited as before. One
// painting thread: each further one holds tile buffers and a heap arena of
// its own (about 20 MiB apiece at the main page). Read by the web process
// when it starts, so this is set before the first one is spawned (values
// already in the environment are left as they are). For the WebKit processes
// only, as the allocator's threshold below. Called before any thread starts,
// as setenv must be.
void paint_on_cpu() {
  for (const char* name :
       {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_CPU_PAINTING_THREADS"}) {
    if (std::getenv(name) == nullptr) platform::set_for_web_view_processes(name, "1");
  }
}

// glibc's malloc raises its mmap threshold each time a large block is freed
// (up to 32 MiB), so once the first decoded pictures, canvas and filter
// buffers and video frames of the page have come and gone, the later ones
// come from the heap arenas, and what they leave when freed stays resident:
// 65-95 MiB of the web process 8 s into either page. With a fixed threshold
// each block of 128 KiB or more is mapped on its own and unmapped when it is
// freed. For the WebKit processes only: the children the launcher starts
// itself (game, hasher, installer, link opener) keep the environment the
// launcher was given. A threshold already set there is left as it is.
// Called before any thread starts, as setenv must be.
void return_freed_blocks_in_web_processes() {
  constexpr std::string_view kThreshold = "glibc.malloc.mmap_threshold";
  const char* current = std::getenv("GLIBC_TUNABLES");
  std::string value = current ? current : "";
  if (value.find(kThreshold) != std::string::npos) return;
  if (!value.empty()) value += ':';
  value += std::string(kThreshold) + "=131072";
  platform::set_for_web_view_processes("GLIBC_TUNABLES", value);
}

// Runs `fn` on the main loop. Safe from any thread; always deferred, so an
// answer sent while a signal is being delivered reaches the page after it.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("a deferred task", [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool starts_with(const char* text, std::string_view prefix) {
  return text && std::string_view(text).starts_with(prefix);
}

bool is_http_link(const char* uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://");
}

void finish_evaluation(GObject* source, GAsyncResult* result,
                       const std::function<void(bool, std::string)>& callback) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    std::string message = error ? error->message : "no result";
    if (error) g_error_free(error);
    callback(false, message);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  callback(true, text);
}

// A fresh secret per run, in hexadecimal so it sits in the script as is.
std::string new_bridge_token() {
  unsigned char raw[16];
  if (sodium_init() < 0) std::abort();  // no random source: no safe bridge
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

bool same_token(const std::string& presented, const std::string& expected) {
  return presented.size() == expected.size() &&
         sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

#ifdef PELMO_DEVELOPMENT_BUILD
// Development builds under automation only, never a player's build: a page
// flow may serve its own copy of a page file (a document without its mount
// point, a chunk that throws) from the folder PELMO_AUTOMATION_PAGE_DIR
// names, to see how the page meets a start that goes wrong. Paths that climb
// out of the folder are not looked up.
std::optional<web::AssetResponse> automation_page_file(std::string_view request_path) {
  constexpr std::size_t kLargestFile = 64 * 1024 * 1024;
  auto folder = platform::environment_text("PELMO_AUTOMATION_PAGE_DIR");
  if (!folder || folder->empty() || !request_path.starts_with('/') ||
      request_path.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  auto bytes =
      platform::read_regular_file_bounded(*folder + std::string(request_path), kLargestFile);
  if (!bytes) return std::nullopt;
  std::string content(bytes->begin(), bytes->end());
  std::string media_type(web::asset_media_type(request_path, content));
  return web::AssetResponse{std::string(request_path), std::move(media_type), std::move(content)};
}
#endif

}  // namespace

class GtkShellWindow final : public ShellWindow {
 public:
  explicit GtkShellWindow(GtkShellBackend::Impl& shell) : shell_(shell) {}
  std::string_view label() const override { return kMainWindowLabel; }
  Expected<Unit, std::string> minimize() override;
  Expected<Unit, std::string> close() override;
  Expected<Unit, std::string> start_dragging() override;
  Expected<Unit, std::string> set_icon(std::span<const std::uint8_t> rgba, int width,
                                       int height) override;

 private:
  GtkShellBackend::Impl& shell_;
};

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkShellBackend::Impl& shell) : shell_(shell) {}
  ShellWindow* window(std::string_view label) override;
  std::string package_version() const override;
  void exit(int code) override;

 private:
  GtkShellBackend::Impl& shell_;
};

struct PointerPress {
  bool held = false;
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

struct GtkShellBackend::Impl {
  explicit Impl(GtkShellOptions o) : options(o), window_obj(*this), app_obj(*this) {}
  ~Impl();

  GtkShellOptions options;
  std::optional<web::ShellContext> context;
  // GL here is the software rasteriser's: the page is painted on the CPU.
  bool software_gl = false;
  LauncherDescription description;
  std::function<void(AppHandle&, RunEvent)> on_run_event;
  std::thread::id main_thread;
  bool built = false;

  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> window_alive{false};
  PointerPress press;

  std::string bridge_token = new_bridge_token();
  bool exiting = false;
  int exit_code = 0;
  std::vector<std::function<void()>> page_loaded;
  PageWatch page_watch;
  // Looks at a page that stopped answering, each second until it answers
  // again or is restarted; 0 while it answers.
  guint page_watch_timer = 0;

  GtkShellWindow window_obj;
  GtkAppHandle app_obj;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  void raise(RunEvent event) {
    if (on_run_event) on_run_event(app_obj, event);
  }
  void begin_exit(int code);
  void create_window();
  // Runs a command of the launcher for the shell itself; its answer is
  // dropped.
  void call_quietly(const char* name, const nlohmann::json& args);
  void open_externally(const char* uri);
  void report_page_error(const std::string& message);
  void follow_page_answers();
  void look_at_silent_page();
  void load_page_again();
  void serve(WebKitURISchemeRequest* request);
  // Sets `taken` once a reply slot owns the answer.
  void handle_call(JSCValue* message, WebKitScriptMessageReply* reply, bool& taken);
  bool decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  // Signal handlers; `data` is the Impl.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer data);
  static gboolean on_page_watch_tick(gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data);
};

// One call's way back to the page. The page's promise settles with an
// envelope that the bridge script turns into resolve or reject, so the error
// value (an object or a text) reaches the page unchanged.
class ReplySlot : public std::enable_shared_from_this<ReplySlot> {
 public:
  // The answer is made in the context the call arrived in, so the shell keeps
  // no script engine of its own.
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplySlot() {
    if (!reply_) return;
    // A handler that dropped the call without answering: the page must not
    // wait forever.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main([reply, context] {
      webkit_script_message_reply_return_error_message(reply,
                                                       "The command ended without an answer.");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Any thread; only the first answer counts.
  void send(CommandAnswer answer) {
    if (sent_.exchange(true)) return;
    post_to_main(
        [self = shared_from_this(), answer = std::move(answer)] { self->deliver(answer); });
  }

 private:
  void deliver(const CommandAnswer& answer) {
    const std::string& payload = answer.json.empty() ? std::string("null") : answer.json;
    std::string envelope = answer.ok ? R"({"ok":true,"value":)" + payload + "}"
                                     : R"({"ok":false,"error":)" + payload + "}";
    JSCValue* value = jsc_value_new_from_json(context_, envelope.c_str());
    if (!value || jsc_context_get_exception(context_)) {
      jsc_context_clear_exception(context_);
      webkit_script_message_reply_return_error_message(reply_,
                                                       "The launcher's answer is not valid JSON.");
    } else {
      webkit_script_message_reply_return_value(reply_, value);
    }
    if (value) g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    g_object_unref(context_);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> sent_{false};
};

GtkShellBackend::Impl::~Impl() {
  exiting = true;
  if (page_watch_timer != 0) g_source_remove(page_watch_timer);
  if (window) gtk_widget_destroy(window);
  if (content_manager) g_object_unref(content_manager);
  if (web_context) g_object_unref(web_context);
}

void GtkShellBackend::Impl::begin_exit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  raise(RunEvent::kExitRequested);
  if (window_alive.load()) gtk_widget_destroy(window);
  raise(RunEvent::kExit);
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShellBackend::Impl::call_quietly(const char* name, const nlohmann::json& args) {
  if (!description.invoke) return;
  NativeCall call;
  call.name = name;
  call.args_json = args.dump();
  call.answer = [](CommandAnswer) {};
  description.invoke(app_obj, call);
}

void GtkShellBackend::Impl::open_externally(const char* uri) {
  call_quietly("open_external_url", {{"url", uri}});
}

// Through the page's own command, so the line joins the page error log in
// its form.
void GtkShellBackend::Impl::report_page_error(const std::string& message) {
  call_quietly("report_frontend_error", {{"message", message}, {"source", "page-process-watch"}});
}

void GtkShellBackend::Impl::serve(WebKitURISchemeRequest* request) {
  const std::string origin = context->origin_prefix();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<web::AssetResponse> asset;
  if (starts_with(uri, origin) ||
      std::string_view(uri ? uri : "") == origin.substr(0, origin.size() - 1)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string_view request_path = path ? path : "";
#ifdef PELMO_DEVELOPMENT_BUILD
    if (options.automation) asset = automation_page_file(request_path);
#endif
    if (!asset) asset = web::resolve_embedded_asset(*context->assets, request_path);
  }
  if (!asset) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file in the launcher: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  const gsize size = g_bytes_get_size(data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkShellBackend::Impl::handle_call(JSCValue* message, WebKitScriptMessageReply* reply,
                                        bool& taken) {
  // Script messages carry no frame; the top document must be the launcher's
  // own page, and the call must come through the bridge injected into that
  // document alone: any frame can reach the handler, only the bridge knows
  // the run's token.
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!starts_with(page, context->origin_prefix())) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return;
  }
  nlohmann::json call_json;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call_json = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  const auto token = call_json.is_object() ? call_json.find("token") : call_json.end();
  if (token == call_json.end() || !token->is_string() ||
      !same_token(token->get_ref<const std::string&>(), bridge_token)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return;
  }
  const auto cmd = call_json.find("cmd");
  const auto bytes = call_json.find("bytes");
  if (cmd == call_json.end() || !cmd->is_string() ||
      (bytes != call_json.end() && !bytes->is_boolean())) {
    webkit_script_message_reply_return_error_message(reply, kNoCommand);
    return;
  }

  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));
  taken = true;
  NativeCall call;
  call.name = cmd->get<std::string>();
  if (auto args = call_json.find("args"); args != call_json.end() && args->is_string()) {
    call.args_json = args->get<std::string>();
  }
  call.bytes_payload = bytes != call_json.end() && bytes->get<bool>();
  call.answer = [slot](CommandAnswer answer) { slot->send(std::move(answer)); };

  if (web::is_built_in_operation(call.name)) {
    slot->send({false, nlohmann::json(web::built_in_refusal_text(call.name)).dump()});
    return;
  }
  const std::string name = call.name;
  if (!description.invoke || !description.invoke(app_obj, call)) {
    slot->send({false, command_not_found_answer(name)});
  }
}

void GtkShellBackend::Impl::create_window() {
  const web::WindowConfig& config = context->main_window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(config.title).c_str());
  gtk_window_set_decorated(w, config.decorated);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = limits.max_width = config.width;
  limits.min_height = limits.max_height = config.height;
  gtk_window_set_geometry_hints(w, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  if (config.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  const web::IconImage& icon = context->default_icon;
  // The embedded icon has its size, and this runs on the main thread with
  // the window just made: none of the refusals can arise.
  (void)window_obj.set_icon(icon.rgba, icon.width, icon.height);

  view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content_manager,
      "is-controlled-by-automation", static_cast<gboolean>(options.automation), nullptr));
  gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (software_gl) {
    // The particle layers' 2D canvases are drawn by the CPU, as the tiles are.
    webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view), FALSE);
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
  arm_startup_probe(view);

  window_alive = true;
  gtk_widget_show_all(window);
  gtk_window_present(w);
  webkit_web_view_load_uri(view, context->start_url().c_str());
}

gboolean GtkShellBackend::Impl::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  guarded("the close request", [self] {
    if (self->description.on_window_event) {
      self->description.on_window_event(self->app_obj, self->window_obj,
                                        WindowEvent::kCloseRequested);
    }
  });
  return FALSE;  // never vetoed
}

void GtkShellBackend::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->window_alive = false;
  self->window = nullptr;
  self->view = nullptr;
  // The only window is gone: the application exits.
  guarded("the window's end", [self] { self->begin_exit(0); });
}

gboolean GtkShellBackend::Impl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Impl*>(data)->press = {true, event->button, static_cast<gint>(event->x_root),
                                       static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean GtkShellBackend::Impl::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Impl*>(data)->press.held = false;
  return FALSE;
}

gboolean GtkShellBackend::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                 WebKitPolicyDecisionType type, gpointer data) {
  bool decided = false;
  guarded("a navigation decision",
          [&] { decided = static_cast<Impl*>(data)->decide_navigation(decision, type); });
  return decided;
}

bool GtkShellBackend::Impl::decide_navigation(WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool own = starts_with(uri, context->origin_prefix()) || starts_with(uri, "about:blank") ||
                   starts_with(uri, "about:srcdoc");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // The view stays on the launcher's page and opens no other window; a link
  // the player followed opens in the default browser instead.
  const bool followed =
      webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && is_http_link(uri)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return true;
}

void GtkShellBackend::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  guarded("a page load", [data] {
    auto callbacks = static_cast<Impl*>(data)->page_loaded;
    for (auto& callback : callbacks) callback();
  });
}

void GtkShellBackend::Impl::on_web_process_terminated(WebKitWebView*,
                                                      WebKitWebProcessTerminationReason reason,
                                                      gpointer data) {
  // The page's process died (a crash, or the memory limit): it starts again
  // (page_watch.h). One ended on purpose, by the watch too, is no death.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<Impl*>(data);
  const char* what =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  if (self->page_watch.died() == PageWatch::Step::kLeave) {
    std::fprintf(stderr, "the launcher's page %s again after %d restarts; it is left as it is\n",
                 what, kMostPageRestarts);
    return;
  }
  std::fprintf(stderr, "the launcher's page %s; loading it again\n", what);
  self->load_page_again();
}

void GtkShellBackend::Impl::on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  guarded("the page's answers", [data] { static_cast<Impl*>(data)->follow_page_answers(); });
}

void GtkShellBackend::Impl::follow_page_answers() {
  if (!view) return;
  page_watch.answering(webkit_web_view_get_is_web_process_responsive(view) != FALSE,
                       PageWatch::Clock::now());
  if (page_watch.silent() && page_watch_timer == 0) {
    page_watch_timer = g_timeout_add_seconds(1, on_page_watch_tick, this);
  } else if (!page_watch.silent() && page_watch_timer != 0) {
    g_source_remove(page_watch_timer);
    page_watch_timer = 0;
  }
}

gboolean GtkShellBackend::Impl::on_page_watch_tick(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  guarded("the page's watch", [self] { self->look_at_silent_page(); });
  if (self->page_watch.silent()) return G_SOURCE_CONTINUE;
  self->page_watch_timer = 0;
  return G_SOURCE_REMOVE;
}

void GtkShellBackend::Impl::look_at_silent_page() {
  if (!view) return;
  const auto bound = std::chrono::seconds(kUnansweredPageBound).count();
  switch (page_watch.look(PageWatch::Clock::now())) {
    case PageWatch::Step::kNothing:
      return;
    case PageWatch::Step::kLeave:
      std::fprintf(stderr,
                   "the launcher's page stopped answering again after %d restarts; it is left "
                   "as it is\n",
                   kMostPageRestarts);
      return;
    case PageWatch::Step::kRestart:
      break;
  }
  const std::string message = "The page stopped answering for " + std::to_string(bound) +
                              " s; its process was ended and the page loaded again.";
  report_page_error(message);
  std::fprintf(stderr, "the launcher's page stopped answering for %lld s; loading it again\n",
               static_cast<long long>(bound));
  webkit_web_view_terminate_web_process(view);
  load_page_again();
}

void GtkShellBackend::Impl::load_page_again() {
  webkit_web_view_load_uri(view, context->start_url().c_str());
}

void GtkShellBackend::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  bool finished = false;
  guarded("a page file request", [&] {
    static_cast<Impl*>(data)->serve(request);
    finished = true;
  });
  if (!finished) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED,
                                        "The launcher could not serve this file.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

gboolean GtkShellBackend::Impl::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                                  WebKitScriptMessageReply* reply, gpointer data) {
  bool taken = false;
  bool done = false;
  guarded("a bridge call", [&] {
    static_cast<Impl*>(data)->handle_call(message, reply, taken);
    done = true;
  });
  // Once a slot holds the reply it answers even when dropped.
  if (!done && !taken) webkit_script_message_reply_return_error_message(reply, kNoCommand);
  return TRUE;
}

void GtkShellBackend::Impl::on_automation_started(WebKitWebContext*,
                                                  WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  guarded("the automation start", [&] {
    const std::string name(self->context->product_name);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
  });
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

// The driver's session takes over the launcher's own window.
WebKitWebView* GtkShellBackend::Impl::on_automation_create_web_view(WebKitAutomationSession*,
                                                                    gpointer data) {
  return static_cast<Impl*>(data)->view;
}

Expected<Unit, std::string> GtkShellWindow::minimize() {
  if (!shell_.window_alive.load()) return unexpected(std::string(kWindowClosed));
  post_to_main([&shell = shell_] {
    if (shell.window_alive.load()) gtk_window_iconify(GTK_WINDOW(shell.window));
  });
  return Unit{};
}

Expected<Unit, std::string> GtkShellWindow::close() {
  if (!shell_.window_alive.load()) return unexpected(std::string(kWindowClosed));
  // The same request as the window manager's close button, through the
  // close listener.
  post_to_main([&shell = shell_] {
    if (shell.window_alive.load()) gtk_window_close(GTK_WINDOW(shell.window));
  });
  return Unit{};
}

Expected<Unit, std::string> GtkShellWindow::start_dragging() {
  if (!shell_.on_main_thread())
    return unexpected(std::string("a drag can only start on the main thread"));
  if (!shell_.window_alive.load()) return unexpected(std::string(kWindowClosed));
  // The page asks while its mouse press is being delivered; once the button
  // is up there is nothing left to drag.
  const PointerPress& press = shell_.press;
  if (!press.held) return Unit{};
  gtk_window_begin_move_drag(GTK_WINDOW(shell_.window), static_cast<gint>(press.button),
                             press.x_root, press.y_root, press.time);
  return Unit{};
}

Expected<Unit, std::string> GtkShellWindow::set_icon(std::span<const std::uint8_t> rgba, int width,
                                                     int height) {
  if (!shell_.on_main_thread())
    return unexpected(std::string("the icon can only be set on the main thread"));
  if (!shell_.window) return unexpected(std::string(kWindowClosed));
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return unexpected("an icon of " + std::to_string(width) + " by " + std::to_string(height) +
                      " pixels needs " +
                      std::to_string(static_cast<long long>(width) * height * 4) + " bytes, not " +
                      std::to_string(rgba.size()));
  }
  GBytes* pixels = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* image =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(pixels);
  if (!image) return unexpected(std::string("the icon pixels could not be turned into an image"));
  gtk_window_set_icon(GTK_WINDOW(shell_.window), image);
  g_object_unref(image);
  return Unit{};
}

ShellWindow* GtkAppHandle::window(std::string_view label) {
  if (label != kMainWindowLabel || !shell_.window_alive.load()) return nullptr;
  return &shell_.window_obj;
}

std::string GtkAppHandle::package_version() const {
  return shell_.context ? std::string(shell_.context->version) : std::string(PELMO_VERSION);
}

void GtkAppHandle::exit(int code) {
  post_to_main([&shell = shell_, code] { shell.begin_exit(code); });
}

GtkShellOptions parse_shell_flags(int argc, char** argv) {
  GtkShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

GtkShellBackend::GtkShellBackend(GtkShellOptions options) : impl_(std::make_unique<Impl>(options)) {
  // The environment is changed here, before the launcher starts any thread
  // that could read it meanwhile.
  impl_->software_gl = gl_is_software();
  if (impl_->software_gl) paint_on_cpu();
  return_freed_blocks_in_web_processes();
}

GtkShellBackend::~GtkShellBackend() = default;

Expected<Unit, std::string> GtkShellBackend::build_context() {
  if (!impl_->options.assets) return unexpected(std::string("the shell was given no page assets"));
  impl_->context = web::generate_shell_context(*impl_->options.assets);
  return Unit{};
}

Expected<Unit, std::string> GtkShellBackend::build_application(LauncherDescription description) {
  Impl& s = *impl_;
  if (!s.context) return unexpected(std::string("the shell context was not built"));
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open the display"));
  s.main_thread = std::this_thread::get_id();
  s.description = std::move(description);

  // The page's storage and caches persist in the launcher's data folder,
  // when it is the user's own.
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (auto folder = platform::launcher_data_dir();
      folder && platform::ensure_private_folder(*folder)) {
    const std::string base = platform::join_path(*folder, "webview");
    const std::string cache = platform::join_path(base, "cache");
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  s.web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme(s.context->scheme);
  webkit_web_context_register_uri_scheme(s.web_context, scheme.c_str(), Impl::on_scheme_request, &s,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(s.web_context, "automation-started", G_CALLBACK(Impl::on_automation_started),
                     &s);
  }

  s.content_manager = webkit_user_content_manager_new();
  const std::string handler(s.context->bridge_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content_manager,
                                                                         handler.c_str(), nullptr);
  g_signal_connect(s.content_manager, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(Impl::on_script_message), &s);
  const std::string origin_pattern = s.context->origin_prefix() + "*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(
      web::bridge_script_with_token(s.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(s.content_manager, bridge);
  webkit_user_script_unref(bridge);

  s.built = true;
  return Unit{};
}

int GtkShellBackend::run(std::function<void(AppHandle&, RunEvent)> on_run_event) {
  Impl& s = *impl_;
  if (!s.built) {
    std::fprintf(stderr, "the launcher application was not built\n");
    return 101;
  }
  s.on_run_event = std::move(on_run_event);
  s.create_window();
  if (s.description.setup) {
    auto ready = s.description.setup(s.app_obj);
    if (!ready) {
      std::fprintf(stderr, "error while running the setup step: %s\n", ready.error().c_str());
      s.exiting = true;
      if (s.window_alive.load()) gtk_widget_destroy(s.window);
      return 101;
    }
  }
  s.raise(RunEvent::kReady);
  if (!s.exiting) gtk_main();
  return s.exit_code;
}

void GtkShellBackend::on_page_loaded(std::function<void()> callback) {
  impl_->page_loaded.push_back(std::move(callback));
}

void GtkShellBackend::evaluate_in_page(const std::string& body,
                                       std::function<void(bool, std::string)> done) {
  if (!impl_->view) {
    done(false, std::string(kWindowClosed));
    return;
  }
  auto* heap = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> callback(
            static_cast<std::function<void(bool, std::string)>*>(data));
        guarded("a page script's result", [&] { finish_evaluation(source, result, *callback); });
      },
      heap);
}

}  // namespace pelmo::window
