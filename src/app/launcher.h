// Start-up and shutdown of the launcher, whichever desktop shell hosts it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/shell.h"
#include "core/state.h"

namespace pelmo {

// The security service used when the environment names none.
inline constexpr std::string_view kDefaultSecurityApiBaseUrl =
    "https://security.pelmo-ruvo.example";
static_assert(kDefaultSecurityApiBaseUrl.size() == 35);

inline constexpr std::string_view kLauncherClosedGameStopCode = "LAUNCHER_CLOSED_GAME_STOP";
inline constexpr std::string_view kLauncherClosedGameStopMessage =
    "The launcher was closed, so the game process was terminated.";

inline constexpr std::size_t kShellContextStackBytes = 8 * 1024 * 1024;

// Set to "1", building the shell context fails, for tests of that path.
inline constexpr const char* kFailShellContextVariable = "PELMO_TEST_FAIL_SHELL_CONTEXT";

inline constexpr int kExitFatalStartup = 101;

// LAUNCHER_SECURITY_API_BASE_URL, else SECURITY_API_BASE_URL, else the
// default. A variable counts when it is set and valid UTF-8, even when empty
// or blank; trimming is the client's.
std::string choose_security_api_base_url();

// What the launcher does when its window is asked to close and when the
// application is exiting: the tracked game is stopped with the closed-launcher
// reason and a running hasher is terminated; failures are passed over.
void stop_tracked_processes_for_shutdown(const LauncherState& state);

// For programs that host the launcher for tests.
struct LauncherHooks {
  // On the main thread, right after the setup step succeeded.
  std::function<void(const LauncherState&)> after_setup;
};

// Runs the launcher on the calling (main) thread until the application
// exits; returns 0 after a normal exit, 101 after a fatal start-up failure
// (with its line on the error output).
int launcher_main(ShellBackend& backend);
int launcher_main(ShellBackend& backend, const LauncherHooks& hooks);

}  // namespace pelmo
