/*
 * Assembles the launcher and runs it on whichever ShellBackend it is given. launcher_main builds
 * the API client and state, puts the setup, window and command callbacks into a description, has
 * the shell context built on a separate thread, then passes the description to the backend and
 * enters its loop. The callbacks hold copies of the state and shared pointers, as they are handed
 * over to the backend. Tracked processes are stopped from the window and exit events, the pipe
 * server after the loop has returned.
 */
#include "app/launcher.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/command_table.h"
#include "common/base/error_text.h"
#include "ipc/pipe_server.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "web/window_icon.h"

namespace pelmo {

namespace {

// The game module's pipe server, started once by the setup step and stopped
// when the launcher ends, so that its socket goes with it.
using PipeServerSlot = std::shared_ptr<std::unique_ptr<ipc::PipeServer>>;

void start_pipe_server(const PipeServerSlot& slot, LauncherState state) {
  if (!*slot) *slot = ipc::start_ipc_pipe_server(std::move(state));
}

Expected<Unit, std::string> setup_launcher_app(AppHandle& app, const LauncherState& state,
                                               const PipeServerSlot& pipe_server) {
  // Started before the window is looked up, so it also runs when there is no window, which counts
  // as success. If the icon fails, the server is already running and launcher_main stops it after
  // run() returns.
  start_pipe_server(pipe_server, copy_launcher_state(state));
  ShellWindow* window = app.window(kMainWindowLabel);
  if (!window) return Unit{};
  if (auto icon =
          window->set_icon(web::window_icon_rgba(), web::kWindowIconSize, web::kWindowIconSize);
      !icon) {
    return unexpected("failed to set the launcher window icon: " + icon.error());
  }
  return Unit{};
}

// Lives on the stack of build_shell_context and is used by the new thread; the join there keeps it
// valid and makes the result readable afterwards.
struct ContextJob {
  ShellBackend* backend;
  Expected<Unit, std::string> result = Unit{};
};

void* build_context_on_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  const char* forced = std::getenv(kFailShellContextVariable);
  // Just the exact value "1" forces the failure; other values build the context as usual.
  if (forced && std::string_view(forced) == "1") {
    job->result = unexpected(std::string("forced by ") + kFailShellContextVariable);
  } else {
    job->result = job->backend->build_context();
  }
  return nullptr;
}

// The shell context is built on a thread of its own with a large stack, as
// the generated context is deep; start-up waits for it.
Expected<Unit, std::string> build_shell_context(ShellBackend& backend, bool& thread_failed) {
  ContextJob job{&backend};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kShellContextStackBytes);
  pthread_t thread;
  // pthread calls return their error code and do not set errno, so rc is kept and turned into the
  // text below. A refused stack size skips the creation.
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Tells the caller that the thread never ran, as opposed to a context that failed while being
    // built; the two get different messages.
    thread_failed = true;
    return unexpected(os_error_text(rc));
  }
  pthread_join(thread, nullptr);
  return job.result;
}

int fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kExitFatalStartup;
}

}  // namespace

std::string choose_security_api_base_url() {
  // The launcher's own variable takes precedence over the general one, and the built-in address
  // comes last.
  if (auto v = platform::environment_text("LAUNCHER_SECURITY_API_BASE_URL")) return *v;
  if (auto v = platform::environment_text("SECURITY_API_BASE_URL")) return *v;
  return std::string(kDefaultSecurityApiBaseUrl);
}

// Both results are dropped, so a failure to stop the game does not keep the hasher from being
// ended. Closing the window can lead here several times, through the close request and both exit
// events, so repeated calls must do no harm.
void stop_tracked_processes_for_shutdown(const LauncherState& state) {
  (void)stop_game_with_reason(state, kLauncherClosedGameStopCode, kLauncherClosedGameStopMessage);
  (void)terminate_tracked_hasher(state);
}

int launcher_main(ShellBackend& backend) { return launcher_main(backend, LauncherHooks{}); }

int launcher_main(ShellBackend& backend, const LauncherHooks& hooks) {
  auto client = api::build_security_api_client(choose_security_api_base_url());
  if (!client) return fatal("failed to build security API HTTP client: " + client.error());
  const LauncherState state = make_launcher_state(std::move(client).value());
  const LauncherState setup_state = copy_launcher_state(state);

  auto table = std::make_shared<const commands::CommandTable>(commands::build_command_table());
  LauncherDescription description;
  // The outer pointer exists before the server does: setup fills the slot later, and this function
  // can still reach the server after the description has been moved away.
  auto pipe_server = std::make_shared<std::unique_ptr<ipc::PipeServer>>();
  description.setup = [setup_state, pipe_server, after = hooks.after_setup](AppHandle& app) {
    auto done = setup_launcher_app(app, setup_state, pipe_server);
    // The hook runs after a successful setup and is skipped when empty.
    if (done && after) after(setup_state);
    return done;
  };
  description.on_window_event = [state](AppHandle&, ShellWindow&, WindowEvent event) {
    if (event == WindowEvent::kCloseRequested) stop_tracked_processes_for_shutdown(state);
  };
  description.invoke = [table, state](AppHandle& app, NativeCall& call) {
    return table->invoke(app, state, call);
  };

  bool thread_failed = false;
  auto context = build_shell_context(backend, thread_failed);
  if (!context) {
    if (thread_failed)
      return fatal("failed to spawn the 8 MiB shell context thread: " + context.error());
    return fatal("the generated shell context failed during its creation: " + context.error());
  }

  auto app = backend.build_application(std::move(description));
  if (!app) return fatal("failed to build Pelmo-Ruvo launcher application: " + app.error());

  // Covers exits that do not begin with a close request of the window.
  int code = backend.run([state](AppHandle&, RunEvent event) {
    if (event == RunEvent::kExitRequested || event == RunEvent::kExit) {
      stop_tracked_processes_for_shutdown(state);
    }
  });
  // The slot is still empty if setup never ran.
  if (*pipe_server) (*pipe_server)->stop();
  return code;
}

}  // namespace pelmo
