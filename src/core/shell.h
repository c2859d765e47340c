// What the launcher core needs of a desktop shell, and what a shell is given
// by the core. The windowed program implements it on GTK and WebKitGTK
// (src/window/); the headless shell implements it with a recorded
// stand-in window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo {

// The label of the launcher's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

// One window of the shell. Each request succeeds when the shell took it, or
// fails with the shell's description of why it refused.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  virtual std::string_view label() const = 0;

  // Any thread: handed to the main loop; the call does not wait for the
  // window to change. The close request goes through the window listener
  // (WindowEvent::kCloseRequested) exactly as the window's own close would.
  virtual Expected<Unit, std::string> minimize() = 0;
  virtual Expected<Unit, std::string> close() = 0;

  // Main thread only, while the page's mouse press is being delivered.
  virtual Expected<Unit, std::string> start_dragging() = 0;

  // Main thread only. `rgba` holds width × height pixels of 8-bit red,
  // green, blue and alpha samples.
  virtual Expected<Unit, std::string> set_icon(std::span<const std::uint8_t> rgba, int width,
                                               int height) = 0;
};

// The application handle that commands receive as `app`.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or null. Any thread.
  virtual ShellWindow* window(std::string_view label) = 0;

  // The application's version as the shell configuration sets it.
  virtual std::string package_version() const = 0;

  // Ends the application with this exit code; the run events kExitRequested
  // and kExit are raised on the way out. Any thread.
  virtual void exit(int code) = 0;
};

enum class WindowEvent { kCloseRequested, kOther };
enum class RunEvent { kReady, kExitRequested, kExit, kOther };

// The answer to one call, as JSON text: the result (or null) when `ok`, else
// the error value (an AppError object, or a JSON string made by the dispatch).
struct CommandAnswer {
  bool ok = true;
  std::string json;
};

// One call of the page, as the shell hands it to the command handler.
struct NativeCall {
  std::string name;
  // The argument object as JSON text; "{}" when the page passed none.
  std::string args_json = "{}";
  // The arguments came as raw bytes rather than a JSON object.
  bool bytes_payload = false;
  // Sends the answer; called exactly once, from any thread. The shell takes
  // care of delivering it on its own thread.
  std::function<void(CommandAnswer)> answer;
};

// The answer the shell gives for a name that no command has: the JSON string
// "Command <name> not found".
std::string command_not_found_answer(std::string_view name);

// What start-up registers with the shell, in this order.
struct LauncherDescription {
  // Runs once on the main thread when the event loop is ready and the window
  // "main" exists. An error ends the program (exit code 101).
  std::function<Expected<Unit, std::string>(AppHandle&)> setup;
  // Every window event, on the main thread; never vetoes.
  std::function<void(AppHandle&, ShellWindow&, WindowEvent)> on_window_event;
  // The command handler: true when the name is registered, and the call was
  // taken over (the answer is sent exactly once, later for a task); false
  // leaves the call untouched, and the shell answers not found.
  std::function<bool(AppHandle&, NativeCall&)> invoke;
};

// A desktop shell as start-up drives it.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;

  // Builds the shell context (application configuration, the declaration of
  // the window "main", the embedded page assets and the page's permissions).
  // Start-up calls it on a thread of its own with an 8 MiB stack and waits.
  virtual Expected<Unit, std::string> build_context() = 0;

  // Builds the application from the description and the context.
  virtual Expected<Unit, std::string> build_application(LauncherDescription description) = 0;

  // Runs the event loop on the calling (main) thread until the application
  // exits, raising `on_run_event` for each run event; returns the exit code.
  virtual int run(std::function<void(AppHandle&, RunEvent)> on_run_event) = 0;
};

}  // namespace pelmo
