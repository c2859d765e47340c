#include "services/game_launch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/base/error_text.h"
#include "common/base/hashing.h"
#include "common/base/saturating.h"
#include "common/base/text.h"
#include "common/files/client_files.h"
#include "common/files/client_path_forms.h"
#include "common/files/folder.h"
#include "common/files/handed_workspace.h"
#include "common/files/ownership.h"
#include "core/game_folder.h"
#include "platform/environment.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "platform/local_pipe.h"
#include "services/account_validation.h"

namespace pelmo::services {

std::string_view game_language_code(std::string_view language) {
  // The pairs are the game's own: "pl" and "ru" are not a slip.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCodes{
      {{"en", "eng"}, {"de", "deu"}, {"es", "esn"}, {"pl", "ita"}, {"ru", "plk"}, {"tr", "trk"}}};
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

AppError program_not_found() {
  return app_error("GAME_EXECUTABLE_NOT_FOUND",
                   "RUVO.bin was not found in the selected game folder.");
}

// A program that is there but is not started, with the sentence that says
// why; `relative` is its path below the game folder. Not a missing file:
// the player mends it otherwise (a check and a repair), so it has a code
// of its own.
AppError program_refused(std::string_view relative, std::string_view why) {
  return app_error(kUntrustedProgramCode,
                   "The game program '" + to_utf8_lossy(relative) + "' " + std::string(why));
}

struct OpenedProgram {
  UniqueFd fd;
  struct stat status {};
  std::string relative;  // as it lies on disk
};

// The program below the game folder, by the twin rule: nothing another
// account may have put on the way (a link at bin64, or at the program) is
// followed, and only a regular file is opened, never waiting on a FIFO.
Result<OpenedProgram> open_program(int game_fd, ClientArchitecture architecture) {
  const std::string wanted = program_relative_path(architecture);
  constexpr std::string_view kBehindLink =
      "is reached through a link, which the launcher does not follow.";
  auto spot =
      files::locate_client_file_at(game_fd, wanted, /*create=*/false, files::Links::kRefuse);
  if (!spot)
    return unexpected(spot.error() == ELOOP ? program_refused(wanted, kBehindLink)
                                            : program_not_found());
  auto fd = files::open_regular_file_at(spot->folder.get(), spot->name);
  if (!fd)
    return unexpected(fd.error() == ELOOP ? program_refused(spot->relative, kBehindLink)
                                          : program_not_found());
  OpenedProgram program{std::move(fd).value(), {}, std::move(spot->relative)};
  if (::fstat(program.fd.get(), &program.status) != 0) return unexpected(program_not_found());
  return program;
}

// The manifest entry by which the last check judged the program: that of
// the plan held for this very folder, when its manifest lists the
// program's key outside its excluded paths and other bytes there would
// have made the check refuse the launch. An optional file's repair never
// holds the launch up, so an optional program of another build is no more
// refused here than by the check.
const UpdateManifestFileOutput* judged_entry(
    const std::optional<CachedPreparedClientUpdate>& judged, const std::string& folder,
    const std::string& key) {
  if (!judged || !judged->plan || judged->client_folder != folder) return nullptr;
  const UpdateManifestOutput& manifest = judged->plan->manifest;
  for (const std::string& excluded : manifest.excluded_paths) {
    if (files::normalize_client_path(excluded) == key) return nullptr;
  }
  for (const UpdateManifestFileOutput& file : manifest.files) {
    if (files::normalize_client_path(file.path) == key)
      return file.policy == ClientFilePolicy::kOptional ? nullptr : &file;
  }
  return nullptr;
}

// Whether the open program holds the entry's bytes: its size, and the
// digest of at most one byte more than that.
Result<Unit> check_judged_content(const OpenedProgram& program,
                                  const UpdateManifestFileOutput& entry) {
  const AppError differs = program_refused(
      program.relative,
      "is not the file that the last check of the client verified; please check the client files "
      "again.");
  if (static_cast<std::uint64_t>(program.status.st_size) != entry.size) return unexpected(differs);
  auto digest = blake3_of_descriptor(program.fd.get(), saturating_add(entry.size, 1));
  if (!digest) {
    return unexpected(program_refused(program.relative,
                                      "could not be read: " + os_error_text(digest.error()) + "."));
  }
  if (digest->bytes != entry.size || !ascii_equal_ignoring_case(digest->blake3, entry.blake3)) {
    return unexpected(differs);
  }
  return Unit{};
}

}  // namespace

Result<ValidatedGameFolder> validate_game_folder(
    std::string_view game_working_directory, std::string_view client_architecture,
    const std::optional<CachedPreparedClientUpdate>& judged) {
  PELMO_TRY(services::require_non_blank(game_working_directory, "Game working directory"));
  std::string folder(trim_unicode(game_working_directory));
  // The path is resolved once, here, and the program, the workspace that
  // tells how far modes say anything and the game's working folder are all
  // reached below the folder it names now.
  auto opened = files::Folder::open_unchangeable(folder, /*create=*/false);
  if (!opened) {
    const files::PathRefusal& refusal = opened.error();
    if (refusal.why != files::PathRefusal::Why::kSystem)
      return unexpected(game_folder_changeable(folder, refusal));
    if (refusal.at_end && refusal.error == ENOTDIR)
      return unexpected(app_error("GAME_FOLDER_INVALID", "The selected game folder is not valid."));
    if (refusal.at_end && refusal.error != ENOENT)
      return unexpected(
          app_error("GAME_FOLDER_INVALID", "The selected game folder could not be opened."));
    return unexpected(
        app_error("GAME_FOLDER_NOT_FOUND", "The selected game folder could not be found."));
  }
  files::Folder game = std::move(opened).value();
  const std::string canonical = game.path();
  const ClientArchitecture architecture = normalize_client_architecture(client_architecture);
  auto program = open_program(game.fd(), architecture);
  PELMO_TRY(program);
  // Another account that may write the game folder may leave a program
  // there, or change the player's: where modes say who, only the player's
  // own or root's that nobody else may change is started.
  if (!files::ownership_of_game_folder(game.fd(), files::kWorkspaceFolderName)
           .changeable_only_by_user_or_root(program->status)) {
    return unexpected(
        program_refused(program->relative, "belongs to another account or others may change it."));
  }
  if (const UpdateManifestFileOutput* entry =
          judged_entry(judged, canonical, program_key(architecture))) {
    PELMO_TRY(check_judged_content(*program, *entry));
  }
  std::string executable = platform::join_path(canonical, program->relative);
  return ValidatedGameFolder{canonical, std::move(executable), std::move(program->fd),
                             std::move(game)};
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

Result<StartedGameProcess> start_game_process(ValidatedGameFolder folder,
                                              const LaunchGameInput& input,
                                              const std::optional<ActiveLaunchSession>& session) {
  std::vector<std::string> arguments = build_game_arguments(
      input.language, input.windows10_mouse_fix_enabled, input.discord_rich_presence_enabled,
      input.developer_mode_enabled, session);
  std::string command_line = format_launch_command_line(
      relative_executable_path(normalize_client_architecture(input.client_architecture)),
      arguments);

  platform::SpawnOptions options;
  options.argv.reserve(arguments.size() + 1);
  options.argv.push_back(folder.executable_path);
  for (std::string& a : arguments) options.argv.push_back(std::move(a));
  auto pipe_path = platform::local_pipe_path(kLauncherPipeName);
  options.environment = build_game_environment(
      platform::environment_entries(), session,
      pipe_path ? std::optional<std::string>(std::move(pipe_path).value()) : std::nullopt);
  // The folder that was checked, whatever lies at its path by now.
  options.working_directory_fd = folder.game.fd();
  const AppError start_failed =
      app_error("GAME_START_FAILED", "The game could not be started from the selected folder.");
  // The file and the folder that were checked, whatever lies at their
  // paths by now: never the paths themselves.
  if (!folder.program || folder.game.fd() < 0) return unexpected(start_failed);
  options.program_fd = folder.program.get();
  // The launcher's own output may be a stream of answers (the headless
  // launcher's): the game must not write into it.
  options.stdin_spec = platform::StdioSpec::null();
  options.stdout_spec = platform::StdioSpec::file_descriptor(2);
  options.stderr_spec = platform::StdioSpec::inherit();
  auto child = platform::spawn_process(options);
  if (!child) return unexpected(start_failed);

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

}  // namespace pelmo::services
