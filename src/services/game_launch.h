// The game client start: the game folder's checks, the argument list built
// from the player's launch settings and session, the one-line display form
// the page shows, the game's environment and the process start.
//
// On Linux the game folder is resolved with realpath (no "\\?\" form), and
// the program is <folder>/bin64/RUVO.bin or <folder>/bin32/RUVO.bin; the
// display line keeps the game's own relative form, bin64\RUVO.bin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/unique_fd.h"
#include "common/files/folder.h"
#include "core/game_program.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/launch.h"
#include "platform/process.h"

namespace pelmo::services {

// The game server the client connects to, given after "-ip:".
inline constexpr std::string_view kGameServerAddress = "127.0.0.1";

// The game's own code for a page language ("en" → "eng"; unknown → "fra").
std::string_view game_language_code(std::string_view language);

std::vector<std::string> build_game_arguments(std::string_view language, bool windows10_mouse_fix,
                                              bool discord_rich_presence, bool developer_mode,
                                              const std::optional<ActiveLaunchSession>& session);

// "start <relative path> <arguments>", an argument holding a blank wrapped in
// double quotes. For display only.
std::string format_launch_command_line(std::string_view relative_path,
                                       const std::vector<std::string>& arguments);

// The display line of a default launch: English, mouse fix and rich presence
// on, developer mode off, no session, 64-bit client.
std::string preview_launch_profile();

// A game folder that passed its checks: both paths canonical, as the
// operating system gives them (bytes, not necessarily UTF-8), the program's
// with its pieces as they lie on disk; and the program itself, open. What
// is started is that open file, whatever lies at its path by then.
struct ValidatedGameFolder {
  std::string working_directory;
  std::string executable_path;
  UniqueFd program;
  // The game folder itself, open: the game's working folder is this one,
  // whatever lies at its path by then.
  files::Folder game;
};

// The code of a program that is there but is not started: reached through
// a link, one that another account may change, or not the file that the
// last check verified.
inline constexpr std::string_view kUntrustedProgramCode = "GAME_EXECUTABLE_UNTRUSTED";

// The folder text trimmed and checked, in order: not blank (no code), then
// resolved once and opened by files::Folder::open_unchangeable: a path that
// another account could change (GAME_FOLDER_CHANGEABLE_BY_OTHERS, naming the
// folder and what mends it), a name on the way that cannot be found or
// entered (GAME_FOLDER_NOT_FOUND), a last name that is no folder
// (GAME_FOLDER_INVALID, not valid) or cannot be opened (GAME_FOLDER_INVALID),
// then the architecture's program,
// opened below the folder by the twin rule of common/files/client_files.h
// (GAME_EXECUTABLE_NOT_FOUND when there is none, or no regular file) without
// following a link on the way or at the program, where the file system keeps
// modes the user's own and writable by nobody else (common/files/ownership.h),
// and, when `judged` is the plan of the last check of this very folder and
// its manifest lists the program (outside its excluded paths, and not as an
// optional file), of the entry's size and BLAKE3 digest (each of these
// kUntrustedProgramCode).
Result<ValidatedGameFolder> validate_game_folder(
    std::string_view game_working_directory, std::string_view client_architecture,
    const std::optional<CachedPreparedClientUpdate>& judged = std::nullopt);

// The launcher's environment for the game: every RUVO_LAUNCH_TRACE_ID,
// RUVO_LAUNCH_SESSION_ID, RUVO_LAUNCH_PIPE_NAME and RUVO_LAUNCH_PIPE_PATH
// entry removed, then the pipe name set, the pipe's socket path when it is
// known (the module connects to it here, where a pipe name alone names no
// file), then the two session variables when there is a session.
std::vector<std::string> build_game_environment(std::vector<std::string> inherited,
                                                const std::optional<ActiveLaunchSession>& session,
                                                const std::optional<std::string>& pipe_path);

// A started game, handed to the caller to track.
struct StartedGameProcess {
  platform::ChildProcess process;
  std::uint32_t pid = 0;
  // The canonical paths as text (bytes that are not UTF-8 become U+FFFD).
  std::string executable_path;
  std::string working_directory;
  std::string command_line;
  std::optional<std::string> trace_id;
  std::optional<std::string> launch_session_id;
};

// Starts the program that the folder's check opened, through its
// descriptor (argv[0] is its path text), directly (no shell) in the game
// folder that the check opened, with the argument list and the game environment; its input is
// /dev/null and its output goes to the launcher's error output, never to the
// launcher's own output. Never waits for it. GAME_START_FAILED when it
// cannot be started.
Result<StartedGameProcess> start_game_process(ValidatedGameFolder folder,
                                              const LaunchGameInput& input,
                                              const std::optional<ActiveLaunchSession>& session);

}  // namespace pelmo::services
