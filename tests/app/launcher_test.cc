// Start-up and shutdown against a scripted shell: the base address, the
// context thread, the fatal start-up failures, the icon, and the stops at
// close and exit.
#include "app/launcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "support/answers.h"
#include "support/children.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "web/window_icon.h"

namespace pelmo {
namespace {

using test::ScopedEnv;

// A launcher started in a test serves its pipe in a runtime folder of its own.
struct PrivateRuntimeFolder {
  // dir has to stay above env: members are initialized in declaration order and env's initializer
  // reads dir.path(). On destruction env goes first, while the folder object still exists.
  test::TempDir dir;
  ScopedEnv env{"XDG_RUNTIME_DIR", dir.path()};
};

// A variable counts as given when it is set and valid UTF-8, even if it is empty or blank, so ""
// and "   " come back untouched and hide the generic one. The byte \xff is not valid UTF-8, so
// that row moves on to SECURITY_API_BASE_URL; \xc3\x28 in the generic variable likewise ends at
// the built-in default. The last row spells that default out, so a change of the constant shows up
// here.
TEST(BaseAddress, ChoiceFromTheEnvironment) {
  struct Case {
    std::optional<std::string> launcher_variable;
    std::optional<std::string> generic_variable;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://a.example/", "https://b.example", "https://a.example/"},
      {"", "https://b.example", ""},
      {"   ", "https://b.example", "   "},
      {"https://a\xff.example", "https://b.example", "https://b.example"},
      {std::nullopt, "https://b.example", "https://b.example"},
      {std::nullopt, "\xc3\x28", std::string(kDefaultSecurityApiBaseUrl)},
      {std::nullopt, std::nullopt, "https://security.pelmo-ruvo.example"},
  };
  for (const Case& c : cases) {
    ScopedEnv a("LAUNCHER_SECURITY_API_BASE_URL", c.launcher_variable);
    ScopedEnv b("SECURITY_API_BASE_URL", c.generic_variable);
    EXPECT_EQ(choose_security_api_base_url(), c.expected);
  }
}

// A shell that runs a fixed script of events.
class ScriptedBackend : public ShellBackend {
 public:
  // Records which thread called it and how large that thread's stack is, before context_error is
  // looked at, so the fields are filled even when the build is told to fail.
  Expected<Unit, std::string> build_context() override {
    context_built = true;
    pthread_attr_t attr;
    // pthread_getattr_np fills in the attributes of the running thread and needs no
    // pthread_attr_init before it, but the object must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    context_on_main = pthread_equal(pthread_self(), main_thread) != 0;
    if (context_error) return unexpected(*context_error);
    return Unit{};
  }
  // The description is kept for run(), which calls its setup and window handlers; run() therefore
  // relies on this having been called first.
  Expected<Unit, std::string> build_application(LauncherDescription d) override {
    description = std::move(d);
    if (application_error) return unexpected(*application_error);
    return Unit{};
  }
  // Plays a whole shell session in a fixed order: setup, during_run, an optional close request,
  // then the two exit events. A failed setup ends it at once with 101, so neither during_run nor
  // an event handler runs.
  int run(std::function<void(AppHandle&, RunEvent)> on_run_event) override {
    auto setup = description.setup(app);
    if (!setup) {
      setup_error = setup.error();
      return 101;
    }
    if (during_run) during_run(*this);
    // Both exit events follow in either case. With close_window false, a game can only be stopped
    // by what the launcher does on those.
    if (close_window)
      description.on_window_event(app, app.main_window, WindowEvent::kCloseRequested);
    on_run_event(app, RunEvent::kExitRequested);
    on_run_event(app, RunEvent::kExit);
    return 0;
  }

  // Taken when the backend is constructed, so a test must construct it on the thread that
  // build_context is compared with.
  pthread_t main_thread = pthread_self();
  test::FakeApp app;
  LauncherDescription description;
  std::optional<std::string> context_error;
  std::optional<std::string> application_error;
  std::optional<std::string> setup_error;
  std::function<void(ScriptedBackend&)> during_run;
  bool close_window = false;
  bool context_built = false;
  // Starts as true so that a test expecting false also fails when build_context was never called.
  bool context_on_main = true;
  std::size_t context_stack = 0;
};

// The two handled flags start at the opposite of what is expected, so each check passes only if
// invoke really returned that value.
TEST(LauncherMain, RunsTheShellWithIconAndCommands) {
  PrivateRuntimeFolder runtime;
  ScriptedBackend backend;
  bool handled_known = false;
  bool handled_unknown = true;
  test::AnswerSink sink;
  backend.during_run = [&](ScriptedBackend& b) {
    NativeCall known{"minimize_main_window", "{}", false, sink.answer_for(1)};
    handled_known = b.description.invoke(b.app, known);
    // The app must outlive the task, as the shell's does.
    EXPECT_TRUE(sink.wait_for(1));
    // The trailing space makes this a different name: commands are matched exactly, without
    // trimming.
    NativeCall unknown{"minimize_main_window ", "{}", false, sink.answer_for(2)};
    handled_unknown = b.description.invoke(b.app, unknown);
  };
  EXPECT_EQ(launcher_main(backend), 0);
  EXPECT_TRUE(backend.context_built);
  EXPECT_FALSE(backend.context_on_main);
  // At least, not equal: the system may give a thread more stack than was asked for.
  EXPECT_GE(backend.context_stack, kShellContextStackBytes);
  EXPECT_EQ(backend.app.main_window.icon_bytes, web::kWindowIconBytes);
  EXPECT_EQ(backend.app.main_window.icon_width, 48);
  EXPECT_EQ(backend.app.main_window.icon_height, 48);
  EXPECT_TRUE(handled_known);
  EXPECT_EQ(sink.of(1).at(0).json, "null");
  // set_icon comes from setup and minimize from the known command. The exact list also shows that
  // the unknown command asked nothing of the window.
  EXPECT_EQ(backend.app.main_window.requests(), (std::vector<std::string>{"set_icon", "minimize"}));
  EXPECT_FALSE(handled_unknown);
}

TEST(LauncherMain, MissingWindowSkipsTheIcon) {
  PrivateRuntimeFolder runtime;
  ScriptedBackend backend;
  backend.app.has_window = false;
  EXPECT_EQ(launcher_main(backend), 0);
  EXPECT_FALSE(backend.setup_error);
  EXPECT_EQ(backend.app.main_window.icon_bytes, 0u);
}

// Setup hands back the window's refusal behind its own prefix, run() turns that into 101, and
// launcher_main returns the code unchanged.
TEST(LauncherMain, RefusedIconFailsTheSetup) {
  PrivateRuntimeFolder runtime;
  ScriptedBackend backend;
  backend.app.main_window.refusal = "no icons here";
  EXPECT_EQ(launcher_main(backend), 101);
  EXPECT_EQ(backend.setup_error, "failed to set the launcher window icon: no icons here");
}

TEST(LauncherMain, FatalStartupFailures) {
  PrivateRuntimeFolder runtime;
  struct Case {
    std::optional<std::string> force;
    std::optional<std::string> context_error;
    std::optional<std::string> application_error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"1", std::nullopt, std::nullopt,
       "the generated shell context failed during its creation: forced by "
       "PELMO_TEST_FAIL_SHELL_CONTEXT\n"},
      {std::nullopt, "bad assets", std::nullopt,
       "the generated shell context failed during its creation: bad assets\n"},
      {std::nullopt, std::nullopt, "no display",
       "failed to build Pelmo-Ruvo launcher application: no display\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv force(kFailShellContextVariable, c.force);
    ScriptedBackend backend;
    backend.context_error = c.context_error;
    backend.application_error = c.application_error;
    // Capturing starts just before launcher_main, and the text is compared whole, so any further
    // output on stderr would fail the row.
    testing::internal::CaptureStderr();
    int code = launcher_main(backend);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, c.line);
    // The forced failure comes before the backend is asked for a context, while "bad assets" comes
    // from the backend itself, so context_built is false only in the first row.
    EXPECT_EQ(backend.context_built, !c.force);
  }
}

TEST(LauncherMain, CloseAndExitStopTheTrackedGame) {
  PrivateRuntimeFolder runtime;
  for (bool close_window : {true, false}) {
    ScriptedBackend backend;
    backend.close_window = close_window;
    std::uint32_t game_pid = 0;
    LauncherHooks hooks;
    // An ASSERT in this lambda leaves only the lambda, and launcher_main carries on. The check of
    // game_pid after the run is what ends the test if the spawn failed.
    hooks.after_setup = [&](const LauncherState& state) {
      platform::SpawnOptions o;
      o.argv = {PELMO_FAKE_GAME_PATH, "sleep", "30"};
      auto game = platform::spawn_process(o);
      ASSERT_TRUE(game);
      // Read before the move below, which hands the process over to the launcher's state.
      game_pid = game->pid();
      ASSERT_TRUE(track_game_process(state, std::move(game).value()));
    };
    EXPECT_EQ(launcher_main(backend, hooks), 0);
    ASSERT_NE(game_pid, 0u);
    // Polled, since a stopped process need not be seen as dead the moment launcher_main returns.
    EXPECT_TRUE(test::eventually([&] { return test::is_dead(static_cast<pid_t>(game_pid)); }))
        << (close_window ? "close request" : "exit");
  }
}

}  // namespace
}  // namespace pelmo
