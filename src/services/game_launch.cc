#include "services/game_launch.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "text.h"

namespace pelmo {

ClientArchitecture normalize_client_architecture(std::string_view text) {
  std::string word = ascii_lower(trim_unicode(text));
  return word == "x86" || word == "32" ? ClientArchitecture::kX86 : ClientArchitecture::kX64;
}

std::string_view relative_executable_path(ClientArchitecture architecture) {
  return architecture == ClientArchitecture::kX86 ? R"(bin32\RUVO.bin)" : R"(bin64\RUVO.bin)";
}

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
                                              const std::optional<LaunchSessionIds>& session) {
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

}  // namespace pelmo
