// The game's command line: the argument list built from the player's launch
// settings and session, and the one-line display form the page shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The name under which the launcher's pipe listens; the game receives it in
// its environment.
inline constexpr std::string_view kLauncherPipeName = R"(\\.\pipe\ruvo_launcher_ipc)";

// The game server the client connects to, given after "-ip:".
inline constexpr std::string_view kGameServerAddress = "127.0.0.1";

enum class ClientArchitecture { kX86, kX64 };

// "x86" or "32" (trimmed, any ASCII case) select x86; anything else x64.
ClientArchitecture normalize_client_architecture(std::string_view text);

// bin32\RUVO.bin or bin64\RUVO.bin, relative to the game folder.
std::string_view relative_executable_path(ClientArchitecture architecture);

// The game's own code for a page language ("en" → "eng"; unknown → "fra").
std::string_view game_language_code(std::string_view language);

// The trace and launch session identifiers of the active session.
struct LaunchSessionIds {
  std::string trace_id;
  std::string launch_session_id;
};

std::vector<std::string> build_game_arguments(std::string_view language, bool windows10_mouse_fix,
                                              bool discord_rich_presence, bool developer_mode,
                                              const std::optional<LaunchSessionIds>& session);

// "start <relative path> <arguments>", an argument holding a blank wrapped in
// double quotes. For display only.
std::string format_launch_command_line(std::string_view relative_path,
                                       const std::vector<std::string>& arguments);

// The display line of a default launch: English, mouse fix and rich presence
// on, developer mode off, no session, 64-bit client.
std::string preview_launch_profile();

}  // namespace pelmo
