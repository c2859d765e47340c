#include "commands/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "commands/command_table.h"
#include "common/base/text.h"
#include "core/tasks.h"
#include "platform/local_data.h"
#include "platform/process.h"
#include "updater/launcher_update.h"

namespace pelmo::commands {

namespace {

constexpr std::size_t kMessageLimit = 2000;
constexpr std::size_t kStackLimit = 4000;

using WindowRequest = Expected<Unit, std::string> (ShellWindow::*)();

Result<Unit> ask_main_window(AppHandle& app, WindowRequest request, std::string_view refused_text) {
  ShellWindow* window = app.window(kMainWindowLabel);
  if (!window)
    return unexpected(app_error_without_code("Failed to resolve the main launcher window."));
  if (auto taken = (window->*request)(); !taken) {
    return unexpected(app_error_without_code(std::string(refused_text) + taken.error()));
  }
  return Unit{};
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<Unit> minimize_main_window(AppHandle& app) {
  return ask_main_window(app, &ShellWindow::minimize, "Failed to minimize the launcher window: ");
}

Result<Unit> close_main_window(AppHandle& app) {
  return ask_main_window(app, &ShellWindow::close, "Failed to close the launcher window: ");
}

Result<Unit> start_main_window_drag(AppHandle& app) {
  return ask_main_window(app, &ShellWindow::start_dragging,
                         "Failed to start dragging the launcher window: ");
}

Result<Unit> open_external_url(std::string url) {
  std::optional<std::string> link = trim_non_empty(std::move(url));
  if (!link)
    return unexpected(app_error("EXTERNAL_URL_INVALID", "The requested external link is empty."));
  if (auto scheme = check_external_link_scheme(*link); !scheme) return scheme;
  return open_url_in_default_browser(*link);
}

Result<Unit> check_external_link_scheme(std::string_view link) {
  if (!link.starts_with("http://") && !link.starts_with("https://")) {
    return unexpected(
        app_error("EXTERNAL_URL_INVALID",
                  "Only absolute http or https links can be opened in your default browser."));
  }
  return Unit{};
}

asio::awaitable<Result<Unit>> install_launcher_update(AppHandle& app, LauncherState state,
                                                      std::string url) {
  std::optional<std::string> link = trim_non_empty(std::move(url));
  if (!link) co_return unexpected(app_error_without_code("The launcher update link is missing."));
  if (auto scheme = check_external_link_scheme(*link); !scheme) co_return scheme;
  // Named, not temporaries, for g++ 12 (see run_update).
  api::FileDownloadSettings settings = api::default_file_download_settings();
  std::optional<platform::InstallerSignerKey> signer = updater::configured_installer_signer();
  Result<Unit> installed = co_await updater::download_and_start_launcher_installer(
      std::move(state), std::move(*link), settings, signer);
  if (!installed) co_return installed;
  schedule_launcher_exit(app);
  co_return Unit{};
}

void schedule_launcher_exit(AppHandle& app) {
  TaskRuntime::instance().spawn([](AppHandle& shell) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, kLauncherExitDelay);
    co_await timer.async_wait(asio::use_awaitable);
    shell.exit(0);
  }(app));
}

Result<Unit> open_url_in_default_browser(const std::string& url) {
  platform::SpawnOptions options;
  // The link is one argument of its own, and it begins with http, so the
  // opener can never take it for an option.
  options.argv = {"xdg-open", url};
  // Our standard output may be a protocol stream (the headless shell).
  options.stdout_spec = platform::StdioSpec::null();
  auto opener = platform::spawn_process(options);
  if (!opener) {
    return unexpected(
        app_error("EXTERNAL_URL_OPEN_FAILED",
                  "Failed to open the external link in the default browser: " + opener.error()));
  }
  // Not waited for; the reaper collects it when it ends.
  opener->release();
  return Unit{};
}

std::string frontend_error_line(const UtcDateTime& at, std::string_view message,
                                const std::optional<std::string>& stack,
                                const std::optional<std::string>& source) {
  // The page's texts could otherwise forge further lines of the log or steer
  // the terminal it is shown on: after the log's own line feed replacements
  // and cuts, every other line break and control takes the form every log
  // of the launcher gives it.
  std::string source_text = source ? one_log_line(*source) : std::string("unknown");
  std::string message_text =
      one_log_line(first_code_points(replace_all(message, '\n', " "), kMessageLimit));
  std::string stack_text =
      stack ? one_log_line(first_code_points(replace_all(*stack, '\n', " | "), kStackLimit))
            : std::string();
  std::string line = "[" + format_rfc3339(at, "+00:00") + "] source=" + source_text;
  line.append(" message=").append(message_text).append(" stack=").append(stack_text).append("\r\n");
  return line;
}

Result<Unit> report_frontend_error(std::string message, std::optional<std::string> stack,
                                   std::optional<std::string> source) {
  auto data_folder = platform::launcher_data_dir();
  // A data folder that is not the user's own is not written to.
  if (data_folder && !platform::ensure_private_folder(*data_folder)) return Unit{};
  std::string path = platform::join_path(data_folder.value_or("."), kFrontendErrorLogName);
  std::string line = frontend_error_line(UtcDateTime::now(), message, stack, source);
  // One write at the end of the file, so that reports arriving together do
  // not mix; a link planted in place of the log is not followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  return Unit{};
}

void register_system_commands(CommandTable& table) {
  table.add("minimize_main_window", CommandMode::kTask, minimize_main_window, app_param());
  // The drag must start on the main thread while the mouse press is delivered.
  table.add("start_main_window_drag", CommandMode::kImmediate, start_main_window_drag, app_param());
  table.add("close_main_window", CommandMode::kTask, close_main_window, app_param());
  table.add("open_external_url", CommandMode::kTask, open_external_url, arg<std::string>("url"));
  table.add("install_launcher_update", CommandMode::kTask, install_launcher_update, app_param(),
            state_param(), arg<std::string>("url"));
  table.add("report_frontend_error", CommandMode::kTask, report_frontend_error,
            arg<std::string>("message"), optional_arg<std::string>("stack"),
            optional_arg<std::string>("source"));
}

}  // namespace pelmo::commands
