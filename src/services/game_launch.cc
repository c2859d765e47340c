#include "services/game_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/file_status.h"
#include "common/files/client_files.h"
#include "platform/environment.h"
#include "platform/local_pipe.h"
#include "services/account_validation.h"
#include "common/base/text.h"

namespace pelmo {

std::string_view game_language_code(std::string_view language) {
  // The pairs are the game's own: "pl" and "ru" are not a slip.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCodes{{
      {"en", "eng"}, {"de", "deu"}, {"es", "esn"}, {"pl", "ita"}, {"ru", "plk"}, {"tr", "trk"}}};
  std::string word = ascii_lower(trim_unicode(language));
  for (const auto& [page, game] : kCodes) {
    if (word == page) return game;
  }
  return "fra";
}

std::vector<std::string> build_game_arguments(std::string_view language, bool windows10_mouse_fix,
                                              bool discord_rich_presence, bool developer_mode,
                                              const std::optional<ActiveLaunchSession>& session) {
  std::vector<std::string> args{
      fmt::format("-ip:{}", kGameServerAddress),
      "-port:2106",
      "-cc:2",
      fmt::format("-lang:{}", game_language_code(language)),
      "-noweb",
      "-nokicks",
      "-ncg",
      "-noauthgg",
      "-ls",
      "-charnamemenu",
  };
  if (developer_mode) {
    for (const char* command :
         {"con_disable_console 0", "g_chatlog 1", "g_freefly 1", "g_auto_disconnect 0"}) {
      args.emplace_back("-DEVMODE");
      args.emplace_back(command);
    }
  }
  if (windows10_mouse_fix) args.emplace_back("-win10-mouse-fix");
  if (!discord_rich_presence) args.emplace_back("-disable-discord-rich-presence");
  if (session) {
    args.push_back("-launcher-trace-id:" + session->trace_id);
    args.push_back("-launcher-session-id:" + session->launch_session_id);
  }
  for (const char* tail : {"-f2p", "-nosatab", "-megaphone"}) args.emplace_back(tail);
  return args;
}

std::string format_launch_command_line(std::string_view relative_path,
                                       const std::vector<std::string>& arguments) {
  std::string line = fmt::format("start {}", relative_path);
  for (const std::string& arg : arguments) {
    line += ' ';
    if (arg.find(' ') != std::string::npos) {
      line += '"';
      line += arg;
      line += '"';
    } else {
      line += arg;
    }
  }
  return line;
}

std::string preview_launch_profile() {
  return format_launch_command_line(relative_executable_path(ClientArchitecture::kX64),
                                    build_game_arguments("en", true, true, false, std::nullopt));
}

namespace {

constexpr std::string_view kTraceVariable = "RUVO_LAUNCH_TRACE_ID";
constexpr std::string_view kSessionVariable = "RUVO_LAUNCH_SESSION_ID";
constexpr std::string_view kPipeVariable = "RUVO_LAUNCH_PIPE_NAME";
constexpr std::string_view kPipePathVariable = "RUVO_LAUNCH_PIPE_PATH";


std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::string entry(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  out += value;
  return out;
}

}  // namespace

Result<ValidatedGameFolder> validate_game_folder(std::string_view game_working_directory,
                                                 std::string_view client_architecture) {
  PELMO_TRY(services::require_non_blank(game_working_directory, "Game working directory"));
  std::string folder(trim_unicode(game_working_directory));
  switch (platform::entry_kind(folder)) {
    case platform::EntryKind::kUnreadable:
      return unexpected(app_error("GAME_FOLDER_NOT_FOUND", "The selected game folder could not be found."));
    case platform::EntryKind::kFolder:
      break;
    case platform::EntryKind::kRegularFile:
    case platform::EntryKind::kOther:
      return unexpected(app_error("GAME_FOLDER_INVALID", "The selected game folder is not valid."));
  }
  auto canonical = platform::canonical_path(folder);
  if (!canonical) {
    return unexpected(app_error("GAME_FOLDER_INVALID", "The selected game folder could not be opened."));
  }
  std::string program = program_inside(*canonical, normalize_client_architecture(client_architecture));
  if (platform::entry_kind(program) != platform::EntryKind::kRegularFile) {
    return unexpected(
        app_error("GAME_EXECUTABLE_NOT_FOUND", "RUVO.bin was not found in the selected game folder."));
  }
  return ValidatedGameFolder{std::move(canonical).value(), std::move(program)};
}

std::vector<std::string> build_game_environment(std::vector<std::string> inherited,
                                                const std::optional<ActiveLaunchSession>& session,
                                                const std::optional<std::string>& pipe_path) {
  std::erase_if(inherited, [](const std::string& e) {
    std::string_view name = entry_name(e);
    return name == kTraceVariable || name == kSessionVariable || name == kPipeVariable ||
           name == kPipePathVariable;
  });
  inherited.push_back(entry(kPipeVariable, kLauncherPipeName));
  if (pipe_path) inherited.push_back(entry(kPipePathVariable, *pipe_path));
  if (session) {
    inherited.push_back(entry(kTraceVariable, session->trace_id));
    inherited.push_back(entry(kSessionVariable, session->launch_session_id));
  }
  return inherited;
}

Result<StartedGameProcess> start_game_process(ValidatedGameFolder folder, const LaunchGameInput& input,
                                              const std::optional<ActiveLaunchSession>& session) {
  std::vector<std::string> arguments =
      build_game_arguments(input.language, input.windows10_mouse_fix_enabled,
                           input.discord_rich_presence_enabled, input.developer_mode_enabled, session);
  std::string command_line = format_launch_command_line(
      relative_executable_path(normalize_client_architecture(input.client_architecture)), arguments);

  platform::SpawnOptions options;
  options.argv.reserve(arguments.size() + 1);
  options.argv.push_back(folder.executable_path);
  for (std::string& a : arguments) options.argv.push_back(std::move(a));
  auto pipe_path = platform::local_pipe_path(kLauncherPipeName);
  options.environment = build_game_environment(
      platform::environment_entries(), session,
      pipe_path ? std::optional<std::string>(std::move(pipe_path).value()) : std::nullopt);
  options.working_directory = folder.working_directory;
  // The launcher's own output may be a stream of answers (the headless
  // launcher's): the game must not write into it.
  options.stdin_spec = platform::StdioSpec::null();
  options.stdout_spec = platform::StdioSpec::file_descriptor(2);
  options.stderr_spec = platform::StdioSpec::inherit();
  auto child = platform::spawn_process(options);
  if (!child) {
    return unexpected(app_error("GAME_START_FAILED", "The game could not be started from the selected folder."));
  }

  StartedGameProcess started;
  started.pid = child->pid();
  started.process = std::move(child).value();
  started.executable_path = to_utf8_lossy(folder.executable_path);
  started.working_directory = to_utf8_lossy(folder.working_directory);
  started.command_line = std::move(command_line);
  if (session) {
    started.trace_id = session->trace_id;
    started.launch_session_id = session->launch_session_id;
  }
  return started;
}

}  // namespace pelmo
