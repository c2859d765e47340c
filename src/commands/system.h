// The window commands, the external link command and the page error log.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/date_time.h"
#include "core/shell.h"
#include "core/state.h"
#include "models/app_error.h"

namespace pelmo::commands {

// Each acts on the window "main"; failures carry no code.
Result<Unit> minimize_main_window(AppHandle& app);
Result<Unit> close_main_window(AppHandle& app);
Result<Unit> start_main_window_drag(AppHandle& app);

// Opens an absolute http or https link in the default browser.
Result<Unit> open_external_url(std::string url);
// EXTERNAL_URL_INVALID unless the link begins with "http://" or "https://"
// (letter case included).
Result<Unit> check_external_link_scheme(std::string_view link);
// Hands the link to the desktop's opener (xdg-open, found through PATH) as
// one argument, and lets go of the opener at once.
Result<Unit> open_url_in_default_browser(const std::string& url);

// Downloads the installer that `url` names, checks and starts it, and then
// has the application exit; null once the installer runs.
asio::awaitable<Result<Unit>> install_launcher_update(AppHandle& app, LauncherState state,
                                                      std::string url);

inline constexpr std::chrono::milliseconds kLauncherExitDelay{1200};
// Not awaited: after the delay the application exits with code 0 through
// the shell, so its usual exit handling runs.
void schedule_launcher_exit(AppHandle& app);

// Appends one line to frontend-error.log in the launcher's data folder.
// Never fails: a line that cannot be written is lost.
Result<Unit> report_frontend_error(std::string message, std::optional<std::string> stack,
                                   std::optional<std::string> source);

inline constexpr std::string_view kFrontendErrorLogName = "frontend-error.log";

// The page error log's line for one report, ending in CR LF.
std::string frontend_error_line(const UtcDateTime& at, std::string_view message,
                                const std::optional<std::string>& stack,
                                const std::optional<std::string>& source);

}  // namespace pelmo::commands
