// The game client start: the folder checks, the argument list and its
// display line, the game's environment and the process start.
#include "services/game_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "api/security_api_client.h"
#include "common/base/hashing.h"
#include "services/launch_service.h"
#include "support/children.h"
#include "support/game_folder.h"
#include "support/ntfs_image_mount.h"

namespace pelmo::services {
namespace {

// The default launch has 14 arguments: the 13 fixed ones and the mouse fix. Rich presence is on
// and so adds nothing, and there are no session arguments.
TEST(GameLaunch, PreviewIsTheDefaultEnglishLaunch) {
  EXPECT_EQ(preview_launch_profile(),
            R"(start bin64\RUVO.bin -ip:127.0.0.1 -port:2106 -cc:2 -lang:eng -noweb -nokicks -ncg )"
            "-noauthgg -ls -charnamemenu -win10-mouse-fix -f2p -nosatab -megaphone");
}

// Blanks around the text and its letter case do not count, but the rest must match in full: eng
// and en-GB are not shortened to en and take the fallback fra, as an empty text does.
TEST(GameLaunch, LanguageCodes) {
  struct Case {
    const char* language;
    const char* code;
  } cases[] = {{"en", "eng"}, {"EN", "eng"}, {" de ", "deu"}, {"es", "esn"},
               {"pl", "ita"}, {"ru", "plk"}, {"tr", "trk"},   {"fr", "fra"},
               {"", "fra"},   {"pt", "fra"}, {"eng", "fra"},  {"en-GB", "fra"}};
  for (const auto& c : cases) EXPECT_EQ(game_language_code(c.language), c.code) << c.language;
}

TEST(GameLaunch, Architectures) {
  struct Case {
    const char* text;
    ClientArchitecture architecture;
  } cases[] = {{" X86 ", ClientArchitecture::kX86}, {"32", ClientArchitecture::kX86},
               {"x64", ClientArchitecture::kX64},   {"64", ClientArchitecture::kX64},
               {"amd64", ClientArchitecture::kX64}, {"", ClientArchitecture::kX64}};
  for (const auto& c : cases)
    EXPECT_EQ(normalize_client_architecture(c.text), c.architecture) << c.text;
  EXPECT_EQ(relative_executable_path(ClientArchitecture::kX86), R"(bin32\RUVO.bin)");
}

// What placing gives the program's mode to: the key form decides.
TEST(GameLaunch, ThePathsThatNameTheProgram) {
  // Letter case and the kind of slash are levelled before the comparison, and then the whole path
  // must match: a suffix such as .bak, a folder in front or a missing bin64 makes it another file.
  struct Case {
    const char* relative;
    bool program;
  } cases[] = {{"bin64/RUVO.bin", true},       {"BIN32\\ruvo.BIN", true},
               {"Bin64/RUVO.bin", true},       {"bin64/RUVO.bin.bak", false},
               {"data/bin64/RUVO.bin", false}, {"bin64", false},
               {"bin16/RUVO.bin", false},      {"RUVO.bin", false}};
  for (const auto& c : cases) EXPECT_EQ(is_game_program_path(c.relative), c.program) << c.relative;
}

TEST(GameLaunch, OptionalEntriesInOrder) {
  // The flags after the language are mouse fix, rich presence and developer mode. Counted out: 13
  // fixed arguments, 1 for the mouse fix, 4 pairs of -DEVMODE and a setting, and 2 for the session
  // make 24. Ten fixed ones come first (0 to 9), the pairs fill 10 to 17, the other options follow
  // from 18, and the last three fixed ones close the list.
  auto all = build_game_arguments("en", true, true, true, ActiveLaunchSession{"trace", "session"});
  ASSERT_EQ(all.size(), 24u);
  EXPECT_EQ(all[10], "-DEVMODE");
  EXPECT_EQ(all[11], "con_disable_console 0");
  EXPECT_EQ(all[18], "-win10-mouse-fix");
  EXPECT_EQ(all[19], "-launcher-trace-id:trace");
  EXPECT_EQ(all[20], "-launcher-session-id:session");
  EXPECT_EQ(all[23], "-megaphone");

  auto none = build_game_arguments("", false, false, false, std::nullopt);
  // The 13 fixed arguments and the one that turns rich presence off. With no developer pairs and
  // no mouse fix before it, that one moves up to index 10; the empty language falls back to fra.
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
    // The last row is 13 + 1 for the mouse fix + 1 for rich presence off + 8 for developer mode +
    // 2 for the session = 25.
    EXPECT_EQ(args.size(), c.count);
    EXPECT_EQ(args.front(), "-ip:127.0.0.1");
    EXPECT_EQ(args.back(), "-megaphone");
  }
  auto most = build_game_arguments("en", true, false, true, session);
  // From index 18, past the developer pairs, up to the last three fixed arguments: 25 - 18 - 3 = 4
  // entries, which shows the order of the optional ones.
  EXPECT_EQ(std::vector<std::string>(most.begin() + 18, most.end() - 3),
            (std::vector<std::string>{"-win10-mouse-fix", "-disable-discord-rich-presence",
                                      "-launcher-trace-id:trace", "-launcher-session-id:session"}));
}

TEST(GameLaunch, DisplayLineQuotesArgumentsWithBlanks) {
  auto args = build_game_arguments("en", false, true, true, std::nullopt);
  std::string line =
      format_launch_command_line(relative_executable_path(ClientArchitecture::kX64), args);
  // Each setting is one argument with a blank inside, so the line for display puts it in quotes;
  // in the argument list itself it stands without them.
  EXPECT_NE(line.find(R"(-DEVMODE "con_disable_console 0" -DEVMODE "g_chatlog 1" -DEVMODE )"
                      R"("g_freefly 1" -DEVMODE "g_auto_disconnect 0")"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.rfind(R"(start bin64\RUVO.bin -ip:)", 0), 0u);
}

// ---- The game folder ----

struct FolderCase {
  std::string name;
  std::string folder;  // inside the test's folder
  std::string architecture;
  std::string code;  // empty: no code
  std::string message;
};

TEST(GameFolderChecks, FailuresInOrder) {
  // Holds bin32 but no bin64, so asking for amd64 must fail: the program of the other architecture
  // is not taken instead.
  test::GameFolder only32({.bin64 = false, .bin32 = true});
  std::filesystem::create_directories(only32.file("program-is-folder/bin64/RUVO.bin"));
  std::filesystem::create_directories(only32.file("empty"));
  std::ofstream(only32.file("a-file")) << "x";
  // The target is not created, so the link exists but leads nowhere; it is reported as a missing
  // folder.
  std::filesystem::create_symlink(only32.file("nowhere"), only32.file("broken"));
  std::filesystem::create_directories(only32.file("locked/inner"));
  // Unreadable folders count only for a user that permissions bind.
  bool root = geteuid() == 0;

  const std::vector<FolderCase> cases = {
      {"blank", " \t\u3000 ", "", "", "Game working directory must not be empty."},
      {"missing", "does-not-exist", "", "GAME_FOLDER_NOT_FOUND",
       "The selected game folder could not be found."},
      {"broken link", "broken", "", "GAME_FOLDER_NOT_FOUND",
       "The selected game folder could not be found."},
      {"a file", "a-file", "", "GAME_FOLDER_INVALID", "The selected game folder is not valid."},
      {"no program", "empty", "x64", "GAME_EXECUTABLE_NOT_FOUND",
       "RUVO.bin was not found in the selected game folder."},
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
    // Without search permission on locked, the inner folder cannot be looked up, and that counts
    // as not found. The mode goes back before the assertions, so the temporary folder can be
    // removed even when one of them ends the test.
    auto result = validate_game_folder(only32.file("locked/inner"), "");
    ::chmod(only32.file("locked").c_str(), 0700);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "GAME_FOLDER_NOT_FOUND");
  }
}

// A game folder in a folder that others may write to and that is not
// sticky: whatever the launch would start there, another account could
// have made the folder. The refusal names that folder and what mends it.
TEST(GameFolderChecks, AGameFolderWhosePathOthersCouldChangeIsRefused) {
  test::TempDir dir;
  const std::string open = dir.file("open");
  std::filesystem::create_directories(open);
  // Set apart from the creation, since the umask could take write bits out of a mode given there.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  test::GameFolder game;
  const std::string folder = open + "/game";
  // Moves a complete game folder in, so that nothing but the way to it is a ground for refusal. It
  // is moved back before the assertions, so it lies at its own path again however the test ends.
  std::filesystem::rename(game.path(), folder);
  auto result = validate_game_folder(folder, "");
  std::filesystem::rename(folder, game.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "GAME_FOLDER_CHANGEABLE_BY_OTHERS");
  const std::string shown = "'" + test::canonical(open) + "'";
  EXPECT_EQ(result.error().message,
            "The game folder '" + folder +
                "' could be changed by another account: others may write to the folder " + shown +
                " on its way, which is not sticky. Make " + shown +
                " sticky (chmod +t), or move the game folder into a folder that only you can "
                "change.");
}

TEST(GameFolderChecks, TrimmedResolvedAndArchitectureChosen) {
  test::GameFolder game;
  // A link on the way to the game folder is followed and resolved, unlike one at bin64 or at the
  // program, which a later test expects to be refused.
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

// ---- Which program is started ----

std::string refusal(const std::string& relative, const std::string& why) {
  return "The game program '" + relative + "' " + why;
}
const std::string kBehindLink = "is reached through a link, which the launcher does not follow.";
const std::string kNotPrivate = "belongs to another account or others may change it.";
const std::string kNotJudged =
    "is not the file that the last check of the client verified; please check the client files "
    "again.";

// The entry's group, one that holds other accounts (root's own may hold
// nobody else), may write it.
void group_of_others_may_change(const std::string& path) {
  // An owner of -1 leaves the owner as it is, so the group alone decides the case. Giving a file
  // to a group its owner is not in needs root, hence needs_root in the cases that call this.
  ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), 4242), 0);
  std::filesystem::permissions(path, std::filesystem::perms(0775));
}

// Ways another account that may write the game folder puts a program of its
// own where the launch would start it, or keeps a way to change the
// player's; none of them is started. On a disk that keeps modes.
TEST(GameFolderChecks, AProgramThatIsNotThePlayersOwnIsNotStarted) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    // Gets a new folder for each case and changes the one thing that the case is about.
    std::function<void(const std::string& game)> arrange;  // on a folder holding bin64/RUVO.bin
    std::string message;
    bool needs_root = false;
    mode_t workspace = 0;  // a workspace of the player's in this mode, left so
  };
  const std::string standard = "RUVO.bin was not found in the selected game folder.";
  const std::vector<Case> cases = {
      {"a link at bin64",
       [](const std::string& game) {
         // The link leads to the very folder that was there, so the program behind it is
         // unchanged; it is refused for the link alone.
         fs::rename(game + "/bin64", game + "/../elsewhere");
         fs::create_directory_symlink(game + "/../elsewhere", game + "/bin64");
       },
       refusal("bin64/RUVO.bin", kBehindLink)},
      {"a link at the program",
       [](const std::string& game) {
         fs::remove(game + "/bin64/RUVO.bin");
         fs::create_symlink(PELMO_FAKE_GAME_PATH, game + "/bin64/RUVO.bin");
       },
       refusal("bin64/RUVO.bin", kBehindLink)},
      {"a program its group may change",
       [](const std::string& game) { group_of_others_may_change(game + "/bin64/RUVO.bin"); },
       refusal("bin64/RUVO.bin", kNotPrivate), true},
      {"a program others may change",
       [](const std::string& game) { fs::permissions(game + "/bin64/RUVO.bin", fs::perms(0757)); },
       refusal("bin64/RUVO.bin", kNotPrivate)},
      {"another account's program",
       [](const std::string& game) {
         ASSERT_EQ(::chown((game + "/bin64/RUVO.bin").c_str(), 4242, 4242), 0);
       },
       refusal("bin64/RUVO.bin", kNotPrivate), true},
      // The player's folder is Bin64; the exact spelling wins by the twin
      // rule, so bin64 is the one the launch would start.
      {"another account's twin beside the player's folder",
       [](const std::string& game) {
         // The player's own copy stays in Bin64, yet the check must not fall back to it when the
         // one in bin64 is refused.
         fs::rename(game + "/bin64", game + "/Bin64");
         fs::create_directory(game + "/bin64");
         fs::copy_file(game + "/Bin64/RUVO.bin", game + "/bin64/RUVO.bin");
         ASSERT_EQ(::chown((game + "/bin64").c_str(), 4242, 4242), 0);
         ASSERT_EQ(::chown((game + "/bin64/RUVO.bin").c_str(), 4242, 4242), 0);
       },
       refusal("bin64/RUVO.bin", kNotPrivate), true},
      // A loose workspace does not pass for a disk that keeps no modes where
      // a change of its modes takes.
      {"a program its group may change, beside a workspace open to all",
       [](const std::string& game) { group_of_others_may_change(game + "/bin64/RUVO.bin"); },
       refusal("bin64/RUVO.bin", kNotPrivate), true, 0777},
      // Opened without waiting for a writer.
      {"a FIFO at the program",
       [](const std::string& game) {
         // Opening a FIFO to read normally blocks until something opens it to write, and the test
         // would hang. As it is no regular file, it counts as no program at all, not as a refused
         // one.
         fs::remove(game + "/bin64/RUVO.bin");
         ASSERT_EQ(::mkfifo((game + "/bin64/RUVO.bin").c_str(), 0600), 0);
       },
       standard},
  };
  bool left_out = false;
  for (const Case& c : cases) {
    if (c.needs_root && !test::can_change_owners()) {
      left_out = true;
      continue;
    }
    SCOPED_TRACE(c.name);
    test::GameFolder game({.bin64 = true, .bin32 = false});
    const std::string workspace = game.path() + "/.pelmo-updater";
    // Made before the arrangement. The mode is set in a second step because the umask could narrow
    // it at creation.
    if (c.workspace != 0) {
      fs::create_directory(workspace);
      fs::permissions(workspace, fs::perms(c.workspace));
    }
    c.arrange(game.path());
    auto result = validate_game_folder(game.path(), "x64");
    EXPECT_FALSE(result) << "accepted: " << result->executable_path;
    if (!result) {
      // Only a program that is not there is not found; the others are
      // there and refused.
      const char* code =
          c.message == standard ? "GAME_EXECUTABLE_NOT_FOUND" : "GAME_EXECUTABLE_UNTRUSTED";
      EXPECT_EQ(result.error(), app_error(code, c.message));
    }
    if (c.workspace != 0) {
      // Whatever the check does to learn whether a change of modes takes, the workspace must end
      // with the mode it had.
      EXPECT_EQ(fs::status(workspace).permissions(), fs::perms(c.workspace));
    }
  }
  // Skipped only at the end, when the cases that could run have run; a failure among them still
  // stands.
  if (left_out) GTEST_SKIP() << test::kNeedsRootToChangeOwners;
}

// On a disk that keeps no modes (NTFS through ntfs-3g: every entry shows
// the user's own, open to all, whoever wrote it) a program is not held to
// them once the game folder's workspace shows that a change of modes does
// not take there; before there is a workspace, nothing tells so.
TEST(GameFolderChecks, WhereTheDiskKeepsNoModesTheyAreNotHeldAgainstTheProgram) {
  if (auto why = test::NtfsImageMount::unavailable()) GTEST_SKIP() << *why;
  test::TempDir dir;
  // Declared after dir, so it is destroyed first, while the folder around it still exists.
  test::NtfsImageMount disk(dir.path(), {});
  if (!disk.mounted()) GTEST_SKIP() << "the NTFS image could not be mounted: " << disk.failure();
  const std::string game = disk.path() + "/game";
  std::filesystem::create_directories(game + "/bin64");
  std::filesystem::copy_file(PELMO_FAKE_GAME_PATH, game + "/bin64/RUVO.bin");
  struct stat st {};
  ASSERT_EQ(::stat((game + "/bin64/RUVO.bin").c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0777u) << "the file system was to keep no modes";

  // Without a workspace, mode 0777 looks like a program that others may change, so it is refused
  // as on a disk that keeps modes.
  auto unknown = validate_game_folder(game, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            app_error("GAME_EXECUTABLE_UNTRUSTED", refusal("bin64/RUVO.bin", kNotPrivate)));

  // The only change to the game folder between the two checks: the same program with the same
  // modes now passes.
  std::filesystem::create_directory(game + "/.pelmo-updater");
  test::ScopedEnv record("FAKE_GAME_RECORD", dir.file("starts.jsonl"));
  auto folder = validate_game_folder(game, "");
  ASSERT_TRUE(folder) << folder.error().message;
  LaunchGameInput input;
  input.game_working_directory = game;
  auto started = start_game_process(std::move(folder).value(), input, std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(test::eventually([&] { return !test::read_file(dir.file("starts.jsonl")).empty(); }));
  // The disk is unmounted only once nothing runs from it.
  started->process.terminate();
  EXPECT_TRUE(started->process.wait());
}

// ---- The environment and the start ----

LaunchGameInput game_input(const std::string& folder) {
  LaunchGameInput input;
  input.game_working_directory = folder;
  return input;
}

TEST(GameEnvironment, SessionVariablesComeOnlyFromTheSession) {
  // Of these eight entries five are dropped: the trace id twice, the session id, the pipe name and
  // the pipe path. Names are compared whole, so RUVO_LAUNCH_TRACE_ID_X stays, and so does a
  // variable with an empty value. The pipe name is then added anew at the end, with or without a
  // session.
  const std::vector<std::string> inherited = {"RUVO_LAUNCH_TRACE_ID=old",
                                              "PATH=/bin",
                                              "RUVO_LAUNCH_PIPE_NAME=x",
                                              "RUVO_LAUNCH_TRACE_ID=again",
                                              "RUVO_LAUNCH_SESSION_ID=old",
                                              "RUVO_LAUNCH_TRACE_ID_X=kept",
                                              "EMPTY=",
                                              "RUVO_LAUNCH_PIPE_PATH=/planted"};
  EXPECT_EQ(build_game_environment(inherited, std::nullopt, std::nullopt),
            (std::vector<std::string>{"PATH=/bin", "RUVO_LAUNCH_TRACE_ID_X=kept", "EMPTY=",
                                      R"(RUVO_LAUNCH_PIPE_NAME=\\.\pipe\ruvo_launcher_ipc)"}));
  EXPECT_EQ(
      build_game_environment({}, ActiveLaunchSession{"trace_1", "ls_1"},
                             "/run/x/ruvo_launcher_ipc"),
      (std::vector<std::string>{R"(RUVO_LAUNCH_PIPE_NAME=\\.\pipe\ruvo_launcher_ipc)",
                                "RUVO_LAUNCH_PIPE_PATH=/run/x/ruvo_launcher_ipc",
                                "RUVO_LAUNCH_TRACE_ID=trace_1", "RUVO_LAUNCH_SESSION_ID=ls_1"}));
}

TEST(GameStart, TheGameGetsItsArgumentsFolderAndEnvironment) {
  test::GameFolder game;
  test::ScopedEnv record("FAKE_GAME_RECORD", game.record_path());
  // Sits in the launcher's own environment, which the game would otherwise inherit; the start must
  // replace it with ls_1.
  test::ScopedEnv stale("RUVO_LAUNCH_SESSION_ID", "stale");
  auto folder = validate_game_folder(game.path(), "x86");
  ASSERT_TRUE(folder);
  LaunchGameInput input = game_input(game.path());
  input.language = "de";
  input.client_architecture = "x86";
  input.developer_mode_enabled = true;
  // Copied now, because the start takes the folder over by move.
  const std::string executable = folder->executable_path,
                    working_directory = folder->working_directory;
  auto started =
      start_game_process(std::move(folder).value(), input, ActiveLaunchSession{"trace_1", "ls_1"});
  ASSERT_TRUE(started) << started.error().message;
  // The program writes its record some time after the start returns. This has to end the test on
  // failure, as the next line reads the first entry.
  ASSERT_TRUE(test::eventually([&] { return game.starts().size() == 1; }));
  nlohmann::json start = game.starts()[0];

  std::vector<std::string> expected_argv = {executable};
  // The input sets neither the mouse fix nor rich presence, so their defaults count: off and on.
  // With developer mode and a session that is 13 + 8 + 2 = 23 arguments after the program's path.
  for (auto& a :
       build_game_arguments("de", false, true, true, ActiveLaunchSession{"trace_1", "ls_1"})) {
    expected_argv.push_back(a);
  }
  EXPECT_EQ(start["argv"].get<std::vector<std::string>>(), expected_argv);
  EXPECT_EQ(start["folder"], working_directory);
  // The game reports the same pid that the start returned, so the process handle is the game's own
  // and not that of a helper in between.
  EXPECT_EQ(start["pid"], started->pid);
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_SESSION_ID"], "ls_1");
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_TRACE_ID"], "trace_1");
  EXPECT_EQ(start["env"]["RUVO_LAUNCH_PIPE_NAME"], R"(\\.\pipe\ruvo_launcher_ipc)");
  EXPECT_EQ(started->executable_path, executable);
  EXPECT_EQ(started->working_directory, working_directory);
  EXPECT_EQ(started->trace_id, "trace_1");
  EXPECT_EQ(started->command_line.rfind(
                R"(start bin32\RUVO.bin -ip:127.0.0.1 -port:2106 -cc:2 -lang:deu )", 0),
            0u)
      << started->command_line;
  EXPECT_TRUE(started->process.terminate());
  EXPECT_TRUE(started->process.wait());
}

// The program exchanged at its path (renamed over) between the check and
// the start: the file that was checked is the one that runs.
TEST(GameStart, TheProgramThatWasCheckedStartsNotWhatLiesAtItsPathLater) {
  test::GameFolder game({.bin64 = true, .bin32 = false});
  test::ScopedEnv record("FAKE_GAME_RECORD", game.record_path());
  auto folder = validate_game_folder(game.path(), "");
  ASSERT_TRUE(folder) << folder.error().message;
  const std::string executable = folder->executable_path;
  const std::string planted = game.path() + "/bin64/planted", ran = game.file("planted-ran");
  // Leaves a file behind when it runs, so the test can tell a start of this script from a start of
  // the checked program.
  test::write_file(planted, "#!/bin/sh\ntouch '" + ran + "'\nexec sleep 60\n");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  // A rename changes which file the name leads to, not the file that was checked. That file can no
  // longer be reached by this path, so the start must have kept hold of it rather than look the
  // path up again.
  ASSERT_EQ(::rename(planted.c_str(), (game.path() + "/bin64/RUVO.bin").c_str()), 0);

  auto started =
      start_game_process(std::move(folder).value(), game_input(game.path()), std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(test::eventually([&] { return game.starts().size() == 1; }));
  EXPECT_FALSE(std::filesystem::exists(ran));
  started->process.terminate();
  EXPECT_TRUE(started->process.wait());
  auto starts = game.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"][0], executable);
  EXPECT_EQ(starts[0]["pid"], started->pid);
}

// The game folder renamed aside between the check and the start, and
// another folder put at its path: the game runs in the folder that was
// checked, wherever it lies by then.
TEST(GameStart, TheGameRunsInTheFolderThatWasCheckedNotWhatLiesAtItsPathLater) {
  test::GameFolder game({.bin64 = true, .bin32 = false});
  test::ScopedEnv record("FAKE_GAME_RECORD", game.record_path());
  auto folder = validate_game_folder(game.path(), "");
  ASSERT_TRUE(folder) << folder.error().message;
  const std::string aside = game.path() + ".aside";
  ASSERT_EQ(::rename(game.path().c_str(), aside.c_str()), 0);
  // The folder now at the path is empty, so a start that went by the path would find no program.
  ASSERT_EQ(::mkdir(game.path().c_str(), 0755), 0);

  auto started =
      start_game_process(std::move(folder).value(), game_input(game.path()), std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(test::eventually([&] { return game.starts().size() == 1; }));
  started->process.terminate();
  EXPECT_TRUE(started->process.wait());
  auto starts = game.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The working directory that the game reports is the moved folder's new path, so it was entered
  // as the same folder and not by its old name.
  EXPECT_EQ(starts[0]["folder"], test::canonical(aside));
}

// With the plan of the last check held for the game folder, a program of
// the player's own starts only with the bytes that the plan's manifest
// lists for it, on either launch road; without a judgement of it (no
// entry, another folder's plan) the ownership rule alone holds, and an
// optional program of other bytes starts, as the check let it.
TEST(GameStart, WithAPlanHeldTheProgramMustBeTheFileItJudged) {
  test::GameFolder game({.bin64 = true, .bin32 = false});
  const std::string folder = test::canonical(game.path());
  const std::string bytes = test::read_file(PELMO_FAKE_GAME_PATH);
  std::string other = bytes;
  // Flips the lowest bit of the last byte: the size stays the same, so only the hash can tell
  // these bytes from the program's.
  other.back() = static_cast<char>(other.back() ^ 1);
  struct Case {
    std::string name;
    std::string listed;  // the bytes that the manifest's entry is of
    // Matched in key form as well: blanks around it, a backslash or another letter case do not
    // keep an entry from covering the program.
    std::vector<std::string> excluded;
    // A plan counts only when this is the folder being launched; with -other added, it gives no
    // judgement.
    std::string plan_folder;
    bool with_session;
    bool starts;
    // Required and critical programs must match their entry; for an optional one, other bytes are
    // let through.
    ClientFilePolicy policy = ClientFilePolicy::kRequired;
  };
  const std::vector<Case> cases = {
      {"the bytes it judged", bytes, {}, folder, true, true},
      {"other bytes of the same size", other, {}, folder, true, false},
      {"one byte more than the entry", bytes.substr(0, bytes.size() - 1), {}, folder, true, false},
      {"a program that the manifest excludes", other, {" BIN64\\ruvo.bin "}, folder, true, true},
      {"another folder's plan", other, {}, folder + "-other", true, true},
      {"a test launch, which judges alike", other, {}, folder, false, false},
      {"a test launch of the bytes it judged", bytes, {}, folder, false, true},
      {"a critical program of other bytes",
       other,
       {},
       folder,
       true,
       false,
       ClientFilePolicy::kCritical},
      {"an optional program of another build",
       other + "another build",
       {},
       folder,
       true,
       true,
       ClientFilePolicy::kOptional},
      {"an optional program of another build, on a test launch",
       other + "another build",
       {},
       folder,
       false,
       true,
       ClientFilePolicy::kOptional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherState state =
        make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
    // Set for the test launches too, so they differ from the others in the function called, not in
    // the session held.
    ASSERT_TRUE(set_active_launch_session(state, {"trace_1", "ls_1"}));
    auto plan = std::make_shared<ClientUpdatePlanOutput>();
    // Listed under another spelling of its path: the key form counts.
    plan->manifest.files = {
        {"Bin64\\RUVO.BIN", c.listed.size(), blake3_hex(c.listed), "blob", c.policy}};
    plan->manifest.excluded_paths = c.excluded;
    {
      // The lock is held in a block of its own and released before the launch, which works on the
      // same state.
      auto locked = lock_runtime_state(state);
      ASSERT_TRUE(locked);
      (*locked)->cached_prepared_client_update =
          CachedPreparedClientUpdate{c.plan_folder, std::chrono::steady_clock::now(), plan};
    }
    auto launched = c.with_session
                        ? services::launch_game(state, game_input(game.path()))
                        : services::launch_game_without_session(state, game_input(game.path()));
    EXPECT_EQ(static_cast<bool>(launched), c.starts)
        << (launched ? "started" : launched.error().message);
    if (!c.starts && !launched) {
      EXPECT_EQ(launched.error(),
                app_error("GAME_EXECUTABLE_UNTRUSTED", refusal("bin64/RUVO.bin", kNotJudged)));
      if (c.with_session) {
        EXPECT_TRUE(require_active_launch_session(state)) << "a refused launch keeps the session";
      }
    }
    {
      // The plan of the last check stays the judge of the next launch.
      auto locked = lock_runtime_state(state);
      ASSERT_TRUE(locked);
      ASSERT_TRUE((*locked)->cached_prepared_client_update);
      // Compares pointers: the launch must leave this very plan in place, not a copy or a new one.
      EXPECT_EQ((*locked)->cached_prepared_client_update->plan, plan);
    }
    // Ends the game before the next case builds a new state; it must also succeed where the launch
    // was refused and nothing runs.
    EXPECT_TRUE(stop_game_with_reason(state, "TEST_OVER", ""));
  }
}

TEST(GameStart, AProgramThatCannotRunIsAStartFailure) {
  test::GameFolder game({.bin64 = false, .bin32 = false});
  std::filesystem::create_directories(game.path() + "/bin64");
  std::ofstream(game.path() + "/bin64/RUVO.bin") << "not a program";
  ::chmod((game.path() + "/bin64/RUVO.bin").c_str(), 0644);
  // The check passes, as this is a regular file that others may not write; that it cannot run
  // shows only at the start.
  auto folder = validate_game_folder(game.path(), "");
  ASSERT_TRUE(folder);
  auto started =
      start_game_process(std::move(folder).value(), game_input(game.path()), std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), app_error("GAME_START_FAILED",
                                       "The game could not be started from the selected folder."));
}

TEST(GameStart, PathsThatAreNotUtf8AreShownWithReplacements) {
  test::TempDir dir;
  // The byte ff cannot occur in UTF-8. The folder is created, checked and started from by its raw
  // bytes.
  std::string folder = dir.file("spiel-\xff");
  std::filesystem::create_directories(folder + "/bin64");
  std::filesystem::copy_file(PELMO_FAKE_GAME_PATH, folder + "/bin64/RUVO.bin");
  std::filesystem::permissions(folder + "/bin64/RUVO.bin", std::filesystem::perms(0755));
  auto validated = validate_game_folder(folder, "");
  ASSERT_TRUE(validated) << validated.error().message;
  auto started = start_game_process(std::move(validated).value(), game_input(folder), std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  // The text returned has U+FFFD, the bytes ef bf bd, in place of the bad byte, so it no longer
  // names the real folder and cannot be used to open it.
  EXPECT_EQ(started->working_directory, test::canonical(dir.path()) + "/spiel-\xef\xbf\xbd");
  EXPECT_EQ(started->executable_path, started->working_directory + "/bin64/RUVO.bin");
  EXPECT_FALSE(started->trace_id);
  started->process.terminate();
}

}  // namespace
}  // namespace pelmo::services
