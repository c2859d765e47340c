// The game's argument list and its display line.
#include "services/game_launch.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(GameLaunch, PreviewIsTheDefaultEnglishLaunch) {
  EXPECT_EQ(preview_launch_profile(),
            R"(start bin64\RUVO.bin -ip:127.0.0.1 -port:2106 -cc:2 -lang:eng -noweb -nokicks -ncg )"
            "-noauthgg -ls -charnamemenu -win10-mouse-fix -f2p -nosatab -megaphone");
}

TEST(GameLaunch, LanguageCodes) {
  struct Case {
    const char* language;
    const char* code;
  } cases[] = {{"en", "eng"}, {"EN", "eng"}, {" de ", "deu"}, {"es", "esn"}, {"pl", "ita"},
               {"ru", "plk"}, {"tr", "trk"}, {"fr", "fra"},   {"", "fra"},   {"pt", "fra"},
               {"eng", "fra"}, {"en-GB", "fra"}};
  for (const auto& c : cases) EXPECT_EQ(game_language_code(c.language), c.code) << c.language;
}

TEST(GameLaunch, Architectures) {
  struct Case {
    const char* text;
    ClientArchitecture architecture;
  } cases[] = {{" X86 ", ClientArchitecture::kX86}, {"32", ClientArchitecture::kX86},
               {"x64", ClientArchitecture::kX64},   {"64", ClientArchitecture::kX64},
               {"amd64", ClientArchitecture::kX64}, {"", ClientArchitecture::kX64}};
  for (const auto& c : cases) EXPECT_EQ(normalize_client_architecture(c.text), c.architecture) << c.text;
  EXPECT_EQ(relative_executable_path(ClientArchitecture::kX86), R"(bin32\RUVO.bin)");
}

TEST(GameLaunch, OptionalEntriesInOrder) {
  auto all = build_game_arguments("en", true, true, true, LaunchSessionIds{"trace", "session"});
  ASSERT_EQ(all.size(), 24u);
  EXPECT_EQ(all[10], "-DEVMODE");
  EXPECT_EQ(all[11], "con_disable_console 0");
  EXPECT_EQ(all[18], "-win10-mouse-fix");
  EXPECT_EQ(all[19], "-launcher-trace-id:trace");
  EXPECT_EQ(all[20], "-launcher-session-id:session");
  EXPECT_EQ(all[23], "-megaphone");

  auto none = build_game_arguments("", false, false, false, std::nullopt);
  ASSERT_EQ(none.size(), 14u);
  EXPECT_EQ(none[3], "-lang:fra");
  EXPECT_EQ(none[10], "-disable-discord-rich-presence");
}

TEST(GameLaunch, DisplayLineQuotesArgumentsWithBlanks) {
  auto args = build_game_arguments("en", false, true, true, std::nullopt);
  std::string line = format_launch_command_line(relative_executable_path(ClientArchitecture::kX64), args);
  EXPECT_NE(line.find(R"(-DEVMODE "con_disable_console 0" -DEVMODE "g_chatlog 1" -DEVMODE )"
                      R"("g_freefly 1" -DEVMODE "g_auto_disconnect 0")"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.rfind(R"(start bin64\RUVO.bin -ip:)", 0), 0u);
}

}  // namespace
}  // namespace pelmo
