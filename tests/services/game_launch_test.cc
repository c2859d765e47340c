// The game client start: the folder checks, the argument list and its
// display line, the game's environment and the process start.
#include "services/game_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/children.h"
#include "support/game_folder.h"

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

// What placing gives the program's mode to: the key form decides.
TEST(GameLaunch, ThePathsThatNameTheProgram) {
  struct Case {
    const char* relative;
    bool program;
  } cases[] = {{"bin64/RUVO.bin", true},      {"BIN32\\ruvo.BIN", true},    {"Bin64/RUVO.bin", true},
               {"bin64/RUVO.bin.bak", false}, {"data/bin64/RUVO.bin", false}, {"bin64", false},
               {"bin16/RUVO.bin", false},     {"RUVO.bin", false}};
  for (const auto& c : cases) EXPECT_EQ(is_game_program_path(c.relative), c.program) << c.relative;
}

TEST(GameLaunch, OptionalEntriesInOrder) {
  auto all = build_game_arguments("en", true, true, true, ActiveLaunchSession{"trace", "session"});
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

TEST(GameLaunch, ArgumentCounts) {
  const ActiveLaunchSession session{"trace", "session"};
  struct Case {
    bool mouse_fix, rich_presence, developer, with_session;
    std::size_t count;
  } cases[] = {
      {false, true, false, false, 13},  // the fewest: rich presence on adds nothing
      {false, false, false, false, 14},
      {true, true, true, true, 24},
      {true, false, true, true, 25},  // the most
  };
  for (const auto& c : cases) {
    auto args = build_game_arguments("en", c.mouse_fix, c.rich_presence, c.developer,
                                     c.with_session ? std::optional(session) : std::nullopt);
    EXPECT_EQ(args.size(), c.count);
    EXPECT_EQ(args.front(), "-ip:127.0.0.1");
    EXPECT_EQ(args.back(), "-megaphone");
  }
  auto most = build_game_arguments("en", true, false, true, session);
  EXPECT_EQ(std::vector<std::string>(most.begin() + 18, most.end() - 3),
            (std::vector<std::string>{"-win10-mouse-fix", "-disable-discord-rich-presence",
                                      "-launcher-trace-id:trace", "-launcher-session-id:session"}));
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

// ---- The game folder ----

struct FolderCase {
  std::string name;
  std::string folder;        // inside the test's folder
  std::string architecture;
  std::string code;          // empty: no code
  std::string message;
};

TEST(GameFolderChecks, FailuresInOrder) {
  test::GameFolder only32({.bin64 = false, .bin32 = true});
  std::filesystem::create_directories(only32.file("program-is-folder/bin64/RUVO.bin"));
  std::filesystem::create_directories(only32.file("empty"));
  std::ofstream(only32.file("a-file")) << "x";
  std::filesystem::create_symlink(only32.file("nowhere"), only32.file("broken"));
  std::filesystem::create_directories(only32.file("locked/inner"));
  // Unreadable folders count only for a user that permissions bind.
  bool root = geteuid() == 0;

  const std::vector<FolderCase> cases = {
      {"blank", " \t\u3000 ", "", "", "Game working directory must not be empty."},
      {"missing", "does-not-exist", "", "GAME_FOLDER_NOT_FOUND", "The selected game folder could not be found."},
      {"broken link", "broken", "", "GAME_FOLDER_NOT_FOUND", "The selected game folder could not be found."},
      {"a file", "a-file", "", "GAME_FOLDER_INVALID", "The selected game folder is not valid."},
      {"no program", "empty", "x64", "GAME_EXECUTABLE_NOT_FOUND", "RUVO.bin was not found in the selected game folder."},
      {"program is a folder", "program-is-folder", "", "GAME_EXECUTABLE_NOT_FOUND",
       "RUVO.bin was not found in the selected game folder."},
      {"x64 with only bin32", "game", " amd64 ", "GAME_EXECUTABLE_NOT_FOUND",
       "RUVO.bin was not found in the selected game folder."},
  };
  for (const FolderCase& c : cases) {
    // The blank case goes as it is; the others name entries of the folder.
    std::string folder = c.code.empty() ? c.folder : only32.file(c.folder);
    auto result = validate_game_folder(folder, c.architecture);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code.value_or(""), c.code) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
  if (!root) {
    ::chmod(only32.file("locked").c_str(), 0);
    auto result = validate_game_folder(only32.file("locked/inner"), "");
    ::chmod(only32.file("locked").c_str(), 0700);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "GAME_FOLDER_NOT_FOUND");
  }
}

TEST(GameFolderChecks, TrimmedResolvedAndArchitectureChosen) {
  test::GameFolder game;
  std::filesystem::create_symlink(game.path(), game.file("via-link"));
  const std::string canonical = test::canonical(game.path());
  struct Case {
    std::string folder, architecture, program;
  } cases[] = {
      {"  " + game.file("via-link") + "\t", "", "/bin64/RUVO.bin"},
      {game.path() + "/../game/.", " X86 ", "/bin32/RUVO.bin"},
      {game.path(), "32", "/bin32/RUVO.bin"},
      {game.path(), "64", "/bin64/RUVO.bin"},
  };
  for (const auto& c : cases) {
    auto result = validate_game_folder(c.folder, c.architecture);
    ASSERT_TRUE(result) << c.folder << ": " << result.error().message;
    EXPECT_EQ(result->working_directory, canonical);
    EXPECT_EQ(result->executable_path, canonical + c.program);
  }
}

// ---- The environment and the start ----

LaunchGameInput game_input(const std::string& folder) {
  LaunchGameInput input;
  input.game_working_directory = folder;
  return input;
}

TEST(GameEnvironment, SessionVariablesComeOnlyFromTheSession) {
  const std::vector<std::string> inherited = {
      "RUVO_LAUNCH_TRACE_ID=old", "PATH=/bin", "RUVO_LAUNCH_PIPE_NAME=x", "RUVO_LAUNCH_TRACE_ID=again",
      "RUVO_LAUNCH_SESSION_ID=old", "RUVO_LAUNCH_TRACE_ID_X=kept", "EMPTY=", "RUVO_LAUNCH_PIPE_PATH=/planted"};
  EXPECT_EQ(build_game_environment(inherited, std::nullopt, std::nullopt),
            (std::vector<std::string>{"PATH=/bin", "RUVO_LAUNCH_TRACE_ID_X=kept", "EMPTY=",
                                      R"(RUVO_LAUNCH_PIPE_NAME=\\.\pipe\ruvo_launcher_ipc)"}));
  EXPECT_EQ(build_game_environment({}, ActiveLaunchSession{"trace_1", "ls_1"}, "/run/x/ruvo_launcher_ipc"),
            (std::vector<std::string>{R"(RUVO_LAUNCH_PIPE_NAME=\\.\pipe\ruvo_launcher_ipc)",
                                      "RUVO_LAUNCH_PIPE_PATH=/run/x/ruvo_launcher_ipc",
                                      "RUVO_LAUNCH_TRACE_ID=trace_1", "RUVO_LAUNCH_SESSION_ID=ls_1"}));
}

TEST(GameStart, TheGameGetsItsArgumentsFolderAndEnvironment) {
  test::GameFolder game;
  test::ScopedEnv record("FAKE_GAME_RECORD", game.record_path());
  test::ScopedEnv stale("RUVO_LAUNCH_SESSION_ID", "stale");
  auto folder = validate_game_folder(game.path(), "x86");
  ASSERT_TRUE(folder);
  LaunchGameInput input = game_input(game.path());
  input.language = "de";
  input.client_architecture = "x86";
  input.developer_mode_enabled = true;
  auto started = start_game_process(*folder, input, ActiveLaunchSession{"trace_1", "ls_1"});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(test::eventually([&] { return game.starts().size() == 1; }));
  nlohmann::json start = game.starts()[0];

  std::vector<std::string> expected_argv = {folder->executable_path};
  for (auto& a : build_game_arguments("de", false, true, true, ActiveLaunchSession{"trace_1", "ls_1"})) {
    expected_argv.push_back(a);
  }
  EXPECT_EQ(start["argv"].get<std::vector<std::string>>(), expected_argv);
  EXPECT_EQ(start["folder"], folder->working_directory);
  EXPECT_EQ(start["pid"], started->pid);
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_SESSION_ID"], "ls_1");
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_TRACE_ID"], "trace_1");
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_PIPE_NAME"], R"(\\.\pipe\ruvo_launcher_ipc)");
  EXPECT_EQ(started->executable_path, folder->executable_path);
  EXPECT_EQ(started->working_directory, folder->working_directory);
  EXPECT_EQ(started->trace_id, "trace_1");
  EXPECT_EQ(started->command_line.rfind(R"(start bin32\RUVO.bin -ip:127.0.0.1 -port:2106 -cc:2 -lang:deu )", 0), 0u)
      << started->command_line;
  EXPECT_TRUE(started->process.terminate());
  EXPECT_TRUE(started->process.wait());
}

TEST(GameStart, AProgramThatCannotRunIsAStartFailure) {
  test::GameFolder game({.bin64 = false, .bin32 = false});
  std::filesystem::create_directories(game.path() + "/bin64");
  std::ofstream(game.path() + "/bin64/RUVO.bin") << "not a program";
  ::chmod((game.path() + "/bin64/RUVO.bin").c_str(), 0644);
  auto folder = validate_game_folder(game.path(), "");
  ASSERT_TRUE(folder);
  auto started = start_game_process(*folder, game_input(game.path()), std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), app_error("GAME_START_FAILED", "The game could not be started from the selected folder."));
}

TEST(GameStart, PathsThatAreNotUtf8AreShownWithReplacements) {
  test::TempDir dir;
  std::string folder = dir.file("spiel-\xff");
  std::filesystem::create_directories(folder + "/bin64");
  std::filesystem::create_symlink(PELMO_FAKE_GAME_PATH, folder + "/bin64/RUVO.bin");
  auto validated = validate_game_folder(folder, "");
  ASSERT_TRUE(validated);
  auto started = start_game_process(*validated, game_input(folder), std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->working_directory, test::canonical(dir.path()) + "/spiel-\xef\xbf\xbd");
  EXPECT_EQ(started->executable_path, started->working_directory + "/bin64/RUVO.bin");
  EXPECT_FALSE(started->trace_id);
  started->process.terminate();
}

}  // namespace
}  // namespace pelmo
