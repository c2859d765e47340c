// The GTK + WebKitGTK shell in a real window under a virtual display, with a
// small page of its own and a stand-in command handler: the bridge, the
// window, the close and exit sequences, the origin and the profile.
#include "window/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/security_api_client.h"
#include "commands/system.h"
#include "common/files/folder.h"
#include "core/state.h"
#include "main_loop.h"
#include "services/game_launch.h"
#include "support/asset_fixture.h"
#include "support/async.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "updater/launcher_update.h"
#include "updater/update_folders.h"
#include "updater/verification.h"
#include "virtual_display.h"
#include "web/page_assets.h"

namespace pelmo {
namespace {

using nlohmann::json;
using window::GtkShellBackend;

// Built on the first call and kept until the program ends. The shell is handed the address of this
// fixture's table, so a table local to one test could go away while a shell still points at it.
const test::AssetFixture& page() {
  static const test::AssetFixture f({
      {"/index.html",
       "<!doctype html><html><head><meta charset=\"utf-8\">"
       "<script type=\"module\" crossorigin src=\"./app.js\"></script></head>"
       "<body><a id=\"ext\" href=\"http://127.0.0.1:45999/x\">x</a></body></html>"},
      {"/app.js",
       "window.moduleRan = true;\n"
       "window.bridgeAtStart = typeof window.__PELMO__?.core?.invoke === 'function';\n"},
  });
  // Every caller shares this one fixture, so a test that needs other assets passes its own table
  // to ShellRun.
  return f;
}

// Page-side helper prefixed to every step: settles a call into a value.
constexpr const char* kCallHelper =
    "const call = (...a) => window.__PELMO__.core.invoke(...a).then("
    "v => ({resolved: v === undefined ? 'undefined' : v}),"
    "e => ({rejected: e instanceof Error ? 'Error: ' + e.message : e}));\n"
    "const sleep = ms => new Promise(r => setTimeout(r, ms));\n";

// One script and the check of its outcome. The script is a function body that may use await and
// must return its value; the value comes back as JSON text in `result`. When `ok` is false,
// `result` is just text for the failure message and should not be parsed.
struct Step {
  std::string script;
  std::function<void(bool ok, const std::string& result)> check;
};

// One run of the shell: builds it, runs the steps in the page once the start
// page has loaded, then (unless told otherwise) exits with code 0.
class ShellRun {
 public:
  // Keeps the address of `assets`, not a copy, so the table must outlive the run.
  explicit ShellRun(const web::EmbeddedAssetTable& assets = page().table())
      : shell_({&assets, false}) {}

  // What the launcher's callbacks saw, in order: "ready", "close-requested:<label>",
  // "exit-requested" and "exit". Tests compare the whole list, so another event recorded here
  // changes what they must expect.
  std::vector<std::string> events;
  // The arguments of each open_external_url call as raw JSON text, to be parsed before comparing.
  std::vector<std::string> external_links;
  // Calls of the launcher's own commands that the stand-in only records.
  std::vector<std::string> recorded;
  // Replace it before run(); the default succeeds at once. An error returned here is expected to
  // end the run with 101 before the page starts.
  std::function<Expected<Unit, std::string>(AppHandle&)> setup = [](AppHandle&) { return Unit{}; };
  // Set to false when a test ends the run itself, by closing the window or calling app->exit(). If
  // nothing ends it then, the 60-second guard in run() does, with a failure.
  bool exit_after_steps = true;
  // Null until the setup step is called, so code that uses it must run later than that. It is
  // borrowed from the shell; since the shell is a member of this object, tests also read it after
  // run() has returned.
  AppHandle* app = nullptr;
  GtkShellBackend& shell() { return shell_; }

  // Blocks until the shell's loop ends and returns its exit code. The context is built before the
  // application, and the load handler and the guard are in place before the loop starts, since
  // from then on things happen in callbacks alone.
  int run(std::vector<Step> steps) {
    steps_ = std::move(steps);
    EXPECT_TRUE(shell_.build_context());
    LauncherDescription d;
    // The handle is stored before the test's own setup is called, so it is there even when that
    // setup fails.
    d.setup = [this](AppHandle& a) {
      app = &a;
      return setup(a);
    };
    // Other window events are left out, so that the expected lists in the tests hold nothing but
    // close requests and run events.
    d.on_window_event = [this](AppHandle&, ShellWindow& w, WindowEvent e) {
      if (e == WindowEvent::kCloseRequested)
        events.push_back("close-requested:" + std::string(w.label()));
    };
    d.invoke = [this](AppHandle& a, NativeCall& call) { return stand_in(a, call); };
    auto built = shell_.build_application(std::move(d));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    // A test may have registered a load handler of its own before run(). The reload and crash
    // tests rely on both being called: this one starts the steps, theirs counts the loads.
    shell_.on_page_loaded([this] {
      // The first load alone starts the steps. A reload or a restarted page process loads again,
      // and without the count the steps would begin anew in the middle of the run.
      if (loads_++ == 0) next_step(0);
    });
    // A page script that never settles would leave the loop turning for good. After 60 seconds
    // this records a failure and asks for exit code 99, which matches none of the codes the tests
    // expect (0, 7 and 101). The lambda captures nothing because GLib takes a plain function
    // pointer; the run arrives through `data`.
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<ShellRun*>(data);
          ADD_FAILURE() << "the shell run did not end in time";
          if (self->app) self->app->exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    // The callback records the three events the tests care about and ignores kOther, so unrelated
    // loop events do not disturb the expected lists.
    const int code = shell_.run([this](AppHandle&, RunEvent e) {
      switch (e) {
        case RunEvent::kReady:
          events.push_back("ready");
          break;
        case RunEvent::kExitRequested:
          events.push_back("exit-requested");
          break;
        case RunEvent::kExit:
          events.push_back("exit");
          break;
        case RunEvent::kOther:
          break;
      }
    });
    g_source_remove(guard);
    return code;
  }

 private:
  // Runs step i and, from its answer, step i + 1, so a step starts after the one before it has
  // been checked. With two steps it is called with 0, 1 and 2, and the last call asks for the
  // exit. An empty list exits on the first load.
  void next_step(std::size_t i) {
    if (i == steps_.size()) {
      if (exit_after_steps) app->exit(0);
      return;
    }
    // The helper goes in front of every script because its constants are local to one evaluation.
    // What a step must leave for a later one has to be put on `window` or into storage.
    shell_.evaluate_in_page(std::string(kCallHelper) + steps_[i].script,
                            [this, i](bool ok, std::string result) {
                              // A fatal assertion inside a check leaves just that check: the
                              // following steps still run, and may meet the state the failed one
                              // left behind.
                              steps_[i].check(ok, result);
                              next_step(i + 1);
                            });
  }

  // Plays the launcher's command table. True means the call was taken, even if no answer follows;
  // false means the name is unknown, and the shell then rejects with "Command ... not found". The
  // flag in an answer chooses between resolve and reject, and the text beside it must be JSON.
  bool stand_in(AppHandle& a, NativeCall& call) {
    const std::string& name = call.name;
    if (name == "echo") {
      call.answer({true, call.args_json});
    } else if (name == "echo_bytes") {
      // Tells whether the arguments came as a byte array, not what the bytes were.
      call.answer({true, call.bytes_payload ? "true" : "false"});
    } else if (name == "echo_later") {
      // Answers from another thread, as a slow command would. The thread holds copies of the
      // answer function and the arguments, because `call` is a reference that need not last for
      // the 30 ms. It does not capture `this`.
      std::thread([answer = call.answer, args = call.args_json] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        answer({true, args});
      }).detach();
    } else if (name == "fail_object") {
      // An error can be an object, as here, or a bare string, as in the next command; the page
      // must receive each in its own form.
      call.answer({false, R"({"message":"Nope.","code":"X_FAILED"})"});
    } else if (name == "fail_text") {
      call.answer({false, R"("invalid args `url` for command `x`: missing")"});
    } else if (name == "twice") {
      // The page's promise settles with the first answer, 1, and the second must have no effect.
      call.answer({true, "1"});
      call.answer({true, "2"});
    } else if (name == "drop") {
      // Taken, never answered.
    } else if (name == "close") {
      // The lookup gives null once the window is gone, so a missing window and a refused close
      // give the same rejection.
      ShellWindow* w = a.window(kMainWindowLabel);
      call.answer(w && w->close() ? CommandAnswer{true, "null"}
                                  : CommandAnswer{false, R"("no window")"});
    } else if (name == "open_external_url") {
      external_links.push_back(call.args_json);
      call.answer({true, "null"});
    } else if (name == "minimize_main_window" || name == "start_main_window_drag" ||
               name == "close_main_window" || name == "report_frontend_error") {
      // Stored as the name, one space and the JSON arguments, for example "close_main_window {}".
      // The test of the launcher's page cuts its strings by this layout.
      recorded.push_back(name + " " + call.args_json);
      call.answer({true, "null"});
    } else {
      // Nothing is answered here: the "not found" text that the bridge test expects is the shell's
      // own.
      return false;
    }
    return true;
  }

  GtkShellBackend shell_;
  // Must not change while the run is on, since next_step keeps an index into it between callbacks.
  std::vector<Step> steps_;
  int loads_ = 0;
};

// Both sides are parsed before comparing, so spacing and the order of object keys do not matter.
// `expected` is kept as a pointer until the step runs, so it must be a string literal or something
// else that lives as long as the run.
Step expect_result(std::string script, const char* expected) {
  return {std::move(script), [script, expected](bool ok, const std::string& result) {
            ASSERT_TRUE(ok) << script << ": " << result;
            EXPECT_EQ(json::parse(result), json::parse(expected)) << script;
          }};
}

// Gives each test an empty LOCALAPPDATA, so that storage saved by one test is not found by the
// next. The folder is declared first because the variable takes its path, and members are
// destroyed in reverse: the variable is restored before the folder goes.
class GtkShellTest : public testing::Test {
 protected:
  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
};

// Besides the plain round trips, the steps fix some rules. Three calls in flight at once each get
// their own answer. Names are matched exactly, so "Echo" and "echo " with its space are unknown,
// and the space shows up in the message. Names with the plugin prefix get a different refusal. The
// last step assigns null to the bridge object and still finds its function.
TEST_F(GtkShellTest, TheBridgeCarriesCallsAndHandsBackAnswersUnchanged) {
  ShellRun run;
  std::vector<Step> steps{
      // The page's own script may still be on its way on a busy machine.
      expect_result("for (let i = 0; i < 500 && window.moduleRan === undefined; i++)"
                    "  await sleep(20);"
                    "return [window.moduleRan, window.bridgeAtStart];",
                    "[true, true]"),
      expect_result("return await call('echo', {a: 1, b: [true, null]});",
                    R"({"resolved": {"a": 1, "b": [true, null]}})"),
      expect_result("return await call('echo');", R"({"resolved": {}})"),
      expect_result("return await call('echo', {});", R"({"resolved": {}})"),
      expect_result("return await call('echo_bytes', new Uint8Array([1, 2]));",
                    R"({"resolved": true})"),
      expect_result("return await call('echo_later', {x: 'y'});", R"({"resolved": {"x": "y"}})"),
      expect_result("return await Promise.all([3, 1, 2].map(n => call('echo_later', {n})));",
                    R"([{"resolved": {"n": 3}}, {"resolved": {"n": 1}}, {"resolved": {"n": 2}}])"),
      expect_result("return await call('fail_object');",
                    R"({"rejected": {"message": "Nope.", "code": "X_FAILED"}})"),
      expect_result("return await call('fail_text');",
                    R"({"rejected": "invalid args `url` for command `x`: missing"})"),
      expect_result("return await call('twice');", R"({"resolved": 1})"),
      expect_result("return await call('Echo');", R"({"rejected": "Command Echo not found"})"),
      expect_result("return await call('echo ');", R"({"rejected": "Command echo  not found"})"),
      expect_result("return await call('plugin:window|minimize');",
                    R"({"rejected": "Command plugin:window|minimize not allowed by ACL"})"),
      expect_result("return await call('drop');",
                    R"({"rejected": "Error: The command ended without an answer."})"),
      expect_result("window.__PELMO__ = null; return typeof window.__PELMO__.core.invoke;",
                    R"("function")"),
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

// Calls the bridge makes from a message the page reshaped on its way out
// (through toJSON): the shell must answer each and stay up.
TEST_F(GtkShellTest, ABridgeCallWithAMistypedBytesMemberIsRefusedAndTheWindowStaysUp) {
  ShellRun run;
  // Puts a toJSON on Object.prototype, so that when the bridge turns its message into text, the
  // object with its own `cmd` is replaced by a copy with `extra` merged in. Other objects pass
  // unchanged. The property is configurable so that the finally block can delete it; left in
  // place, it would reshape the messages of later steps too.
  const char* reshaped =
      "const reshaped = async (extra) => {"
      "  Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, value() {"
      "    return Object.prototype.hasOwnProperty.call(this, 'cmd') ? Object.assign({}, this, "
      "extra)"
      "                                                            : this; }});"
      "  try { return await call('echo_bytes'); } finally { delete Object.prototype.toJSON; }"
      "};\n";
  struct Case {
    const char* bytes;
    const char* expected;
  };
  // `bytes` is a JavaScript literal pasted into the script. Just the two booleans count as well
  // formed, and then echo_bytes reports the value it was given. The rest, even the nearly right
  // "[true]", are refused as if the call had no command.
  const Case cases[] = {
      {"1", R"({"rejected": "Error: The call names no command."})"},
      {"'yes'", R"({"rejected": "Error: The call names no command."})"},
      {"null", R"({"rejected": "Error: The call names no command."})"},
      {"{}", R"({"rejected": "Error: The call names no command."})"},
      {"[true]", R"({"rejected": "Error: The call names no command."})"},
      {"true", R"({"resolved": true})"},
      {"false", R"({"resolved": false})"},
  };
  std::vector<Step> steps;
  for (const Case& c : cases) {
    steps.push_back(expect_result(
        std::string(reshaped) + "return await reshaped({bytes: " + c.bytes + "});", c.expected));
  }
  // An ordinary call after the malformed ones shows that the bridge still works.
  steps.push_back(expect_result("return await call('echo', {a: 1});", R"({"resolved": {"a": 1}})"));
  EXPECT_EQ(run.run(std::move(steps)), 0);
  EXPECT_EQ(run.events, (std::vector<std::string>{"ready", "exit-requested", "exit"}));
}

// Any frame reaches the message handler; only the top document's bridge
// knows the run's token.
TEST_F(GtkShellTest, OnlyTheTopDocumentsBridgeIsHeard) {
  // The frames come in two kinds. One sandboxed with allow-scripts has an opaque origin; one
  // without a sandbox shares the launcher's origin. Both must be refused, so the origin alone does
  // not decide.
  ShellRun run;
  // Posts straight to the handler from a frame of the given sandbox and
  // settles with what came back.
  const char* from_frame =
      "const fromFrame = (sandbox, message) => new Promise(done => {"
      "  const f = document.createElement('iframe');"
      "  if (sandbox !== null) f.sandbox = sandbox;"
      "  window.addEventListener('message', e => { f.remove(); done(e.data); }, {once: true});"
      "  f.srcdoc = '<script>webkit.messageHandlers.pelmoInvoke.postMessage(' +"
      "      JSON.stringify(message) + ').then(v => parent.postMessage({resolved: v}, \"*\"),'"
      "      + ' e => parent.postMessage({rejected: String(e)}, \"*\"));</' + 'script>';"
      "  document.body.appendChild(f);"
      "});\n";
  const char* refused = R"({"rejected": "Error: Only the launcher's own page may call it."})";
  const char* echo = R"({"cmd": "echo", "args": "{\"x\": 1}"})";
  // A made-up token must be refused in the same words as a missing one.
  const char* with_token = R"({"cmd": "echo", "args": "{\"x\": 1}", "token": "0123abcd"})";
  // json(...).dump() turns the message text into a quoted JavaScript string literal, so the
  // handler gets a string and not an object. The fourth step posts from the top document itself,
  // past the bridge, and is refused as well; the last goes through the bridge and is answered.
  std::vector<Step> steps{
      expect_result(std::string(from_frame) + "return await fromFrame('allow-scripts', " +
                        json(echo).dump() + ");",
                    refused),
      expect_result(std::string(from_frame) + "return await fromFrame('allow-scripts', " +
                        json(with_token).dump() + ");",
                    refused),
      expect_result(
          std::string(from_frame) + "return await fromFrame(null, " + json(echo).dump() + ");",
          refused),
      expect_result(std::string("return await webkit.messageHandlers.pelmoInvoke.postMessage(") +
                        json(echo).dump() +
                        ").then(v => ({resolved: v}),"
                        " e => ({rejected: String(e)}));",
                    refused),
      expect_result("return await call('echo', {x: 1});", R"({"resolved": {"x": 1}})"),
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

// Null both when no window is visible and when there are several, so a caller that checks for null
// also proves that there is exactly one. Hidden toplevels are not counted. The list is freed, but
// the window still belongs to GTK.
GtkWindow* only_toplevel() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  int count = 0;
  for (GList* l = list; l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WINDOW(l->data);
      ++count;
    }
  }
  g_list_free(list);
  return count == 1 ? found : nullptr;
}

// The script engine context the view's values live in (the one bridge calls
// arrive in), with a reference of the caller's.
JSCContext* view_script_context() {
  GtkWindow* w = only_toplevel();
  if (!w) return nullptr;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
  JSCValue* value = nullptr;
  // The answer comes through the main loop, and this function is called from a step's check, which
  // already runs on that loop. It therefore turns the loop itself below until the callback has
  // filled in `value`.
  webkit_web_view_evaluate_javascript(
      view, "1", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<JSCValue**>(data) =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &value);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!value && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  if (!value) return nullptr;
  // jsc_value_get_context lends its context without a reference. One is taken before the value is
  // released, and the caller must give it back.
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  g_object_unref(value);
  return context;
}

// Reads GObject's internal counter, which has a meaning here just as a comparison between two
// moments.
guint references(JSCContext* context) { return G_OBJECT(context)->ref_count; }

TEST_F(GtkShellTest, CallsDroppedUnansweredKeepNoHoldOnTheScriptContext) {
  ShellRun run;
  JSCContext* context = nullptr;
  guint before = 0;
  std::vector<Step> steps{
      {"return 0;",
       [&](bool, const std::string&) {
         context = view_script_context();
         ASSERT_NE(context, nullptr);
         // This count includes the reference the test itself now holds. It is the mark to come
         // back to: if each of the 20 dropped calls kept its hold, the count would stay about 20
         // higher.
         before = references(context);
       }},
      expect_result("return (await Promise.all(Array.from({length: 20}, () => call('drop'))))"
                    ".filter(r => r.rejected === 'Error: The command ended without an answer.')"
                    ".length;",
                    "20"),
      {"return 0;",
       [&](bool, const std::string&) {
         ASSERT_NE(context, nullptr);
         // The slots let go on the main loop, after their answers.
         test::run_main_loop_until([&] { return references(context) <= before; },
                                   std::chrono::seconds(10));
         // The wait above may run out without a word; this comparison is what fails the test, and
         // it shows both counts.
         EXPECT_LE(references(context), before);
         g_object_unref(context);
       }},
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

TEST_F(GtkShellTest, TheOneWindowIsUndecoratedAndFixedAtItsSize) {
  ShellRun run;
  std::vector<Step> steps{
      expect_result("return [innerWidth, innerHeight];", "[1480, 831]"),
      {"return 0;",
       [&](bool, const std::string&) {
         // Null here would also mean a second visible window, which the test's name rules out.
         GtkWindow* w = only_toplevel();
         ASSERT_NE(w, nullptr);
         EXPECT_STREQ(gtk_window_get_title(w), "Pelmo-Ruvo");
         EXPECT_FALSE(gtk_window_get_decorated(w));
         EXPECT_FALSE(gtk_window_get_resizable(w));
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         EXPECT_EQ(width, 1480);
         EXPECT_EQ(height, 831);
         EXPECT_NE(gtk_window_get_icon(w), nullptr);

         ShellWindow* main = run.app->window("main");
         ASSERT_NE(main, nullptr);
         EXPECT_EQ(main->label(), "main");
         // Labels are compared with their case.
         EXPECT_EQ(run.app->window("Main"), nullptr);
         EXPECT_EQ(run.app->package_version(), "0.9.9");
         // Four bytes for each pixel, 48 * 48 * 4 = 9216 in all. The second call passes 100 bytes
         // for the same size and must be refused instead of being read past its end.
         std::vector<std::uint8_t> icon(48 * 48 * 4, 0x80);
         EXPECT_TRUE(main->set_icon(icon, 48, 48));
         EXPECT_FALSE(main->set_icon(std::span(icon).first(100), 48, 48));
         // Starts out as a success, so the check below passes only if start_dragging itself
         // refuses. The main thread waits in join() meanwhile, so the refusal has to come at once:
         // a call that waited for the main loop would hang here.
         Expected<Unit, std::string> from_worker = Unit{};
         std::thread([&] { from_worker = main->start_dragging(); }).join();
         EXPECT_FALSE(from_worker);
         EXPECT_TRUE(main->start_dragging());  // no button held: nothing to do
       }},
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

TEST_F(GtkShellTest, ClosingTheWindowRaisesTheCloseRequestThenTheExit) {
  ShellRun run;
  run.exit_after_steps = false;
  // The call is not awaited, because the page goes away with its window and the answer might never
  // arrive.
  std::vector<Step> steps{{"call('close'); return 0;", [](bool, const std::string&) {}}};
  EXPECT_EQ(run.run(std::move(steps)), 0);
  EXPECT_EQ(run.events,
            (std::vector<std::string>{"ready", "close-requested:main", "exit-requested", "exit"}));
  // The handle outlives the window: the lookup must give null, not a pointer to the closed window.
  EXPECT_EQ(run.app->window("main"), nullptr);
}

TEST_F(GtkShellTest, ExitEndsTheRunWithItsCodeWithoutACloseRequest) {
  ShellRun run;
  run.exit_after_steps = false;
  // Asks for the exit from another thread. The main thread is blocked in join(), so exit() must
  // return without waiting for the loop. `run.app` is read when the check runs; while the steps
  // are being built it is still null.
  std::vector<Step> steps{{"return 0;", [&](bool, const std::string&) {
                             std::thread([app = run.app] { app->exit(7); }).join();
                           }}};
  EXPECT_EQ(run.run(std::move(steps)), 7);
  EXPECT_EQ(run.events, (std::vector<std::string>{"ready", "exit-requested", "exit"}));
}

// run() expects build_application to succeed here too, so the failure has to surface from the
// loop's start. The message must name the step and carry the reason, and the empty event list
// shows that not even "ready" was raised.
TEST_F(GtkShellTest, AFailedSetupStepEndsTheProgramWith101) {
  ShellRun run;
  run.setup = [](AppHandle&) -> Expected<Unit, std::string> {
    return unexpected(std::string("no icon"));
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.run({}), 101);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("setup"), std::string::npos) << err;
  EXPECT_NE(err.find("no icon"), std::string::npos) << err;
  EXPECT_TRUE(run.events.empty());
}

TEST_F(GtkShellTest, TheViewStaysOnTheLaunchersOrigin) {
  ShellRun run;
  std::vector<Step> steps{
      expect_result(
          "document.getElementById('ext').click(); await sleep(300); return location.href;",
          R"("app://localhost/index.html")"),
      {"return 0;",
       [&](bool, const std::string&) {
         ASSERT_EQ(run.external_links.size(), 1u);
         EXPECT_EQ(json::parse(run.external_links[0]),
                   json::parse(R"({"url": "http://127.0.0.1:45999/x"})"));
       }},
      expect_result(
          "location.href = 'http://127.0.0.1:45999/'; await sleep(300); return location.href;",
          R"("app://localhost/index.html")"),
      expect_result(
          "window.open('http://127.0.0.1:45999/w'); await sleep(300); return location.href;",
          R"("app://localhost/index.html")"),
      {"return 0;", [](bool, const std::string&) { EXPECT_NE(only_toplevel(), nullptr); }},
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

TEST_F(GtkShellTest, TheBridgeReturnsAfterAReloadAndStorageOutlivesTheRun) {
  {
    // The inner block destroys the first shell before the second is built, so the stored value
    // must come from the folder both share and not from memory.
    ShellRun first;
    first.exit_after_steps = false;
    int loads = 0;
    first.shell().on_page_loaded([&] {
      // The first load belongs to the step that stores the value and navigates; the second is the
      // page after that navigation.
      if (++loads != 2) return;
      first.shell().evaluate_in_page(
          // The page's own script may still be on its way on a busy machine.
          "for (let i = 0; i < 100 && window.bridgeAtStart === undefined; i++)"
          "  await new Promise((done) => setTimeout(done, 20));"
          "return [window.bridgeAtStart, localStorage.getItem('k'), location.href];",
          [&](bool ok, std::string result) {
            EXPECT_TRUE(ok) << result;
            // The fixture has no "/settings" asset, yet the page's script has run there: such a
            // path is served the start page, while the address stays as asked.
            EXPECT_EQ(json::parse(result),
                      json::parse(R"([true, "v", "app://localhost/settings"])"));
            first.app->exit(0);
          });
    });
    std::vector<Step> steps{
        {"localStorage.setItem('k', 'v'); location.href = 'app://localhost/settings'; return 0;",
         [](bool, const std::string&) {}}};
    EXPECT_EQ(first.run(std::move(steps)), 0);
    EXPECT_EQ(loads, 2);
  }
  EXPECT_TRUE(std::filesystem::is_directory(data_.path() + "/com.pelmoruvo.launcher/webview"));

  ShellRun second;
  std::vector<Step> steps{expect_result("return localStorage.getItem('k');", R"("v")")};
  EXPECT_EQ(second.run(std::move(steps)), 0);
}

// The page's own process among this program's children.
std::vector<pid_t> page_processes() {
  // Linux cuts the name in comm to 15 characters, so the 16 of "WebKitWebProcess" arrive without
  // the last "s". A process that ended in the meantime leaves the name empty and is skipped.
  std::vector<pid_t> out;
  for (pid_t pid : test::own_children()) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("WebKitWebProces")) out.push_back(pid);
  }
  return out;
}

TEST_F(GtkShellTest, APageProcessThatCrashesIsStartedAgainWithTheLaunchersPage) {
  ShellRun run;
  // The single step merely keeps run() supplied. The kill may hit while it is being evaluated,
  // which is why its check looks at nothing; the load handler below ends the run.
  run.exit_after_steps = false;
  int loads = 0;
  run.shell().on_page_loaded([&] {
    if (++loads == 1) {
      // The first page is up: its process dies outright, as a fatal fault ends it.
      const auto pages = page_processes();
      ASSERT_FALSE(pages.empty()) << "no page process among this program's children";
      // SIGKILL cannot be caught, so the page process has no chance to end in an orderly way.
      for (pid_t pid : pages) ::kill(pid, SIGKILL);
      return;
    }
    run.shell().evaluate_in_page(
        "return [location.href, typeof window.bridgeAtStart];", [&](bool ok, std::string result) {
          EXPECT_TRUE(ok) << result;
          // The restarted view must be back on the start page by itself: nothing in this test
          // loads it again.
          EXPECT_EQ(json::parse(result).at(0), "app://localhost/index.html");
          run.app->exit(0);
        });
  });
  EXPECT_EQ(run.run({{"return 0;", [](bool, const std::string&) {}}}), 0);
  EXPECT_EQ(loads, 2);
}

TEST_F(GtkShellTest, TheLaunchersPageRunsInTheShellWithItsFontsAndControls) {
  ShellRun run(web::page_asset_table());
  // Builds a script that presses the primary button 2 pixels inside the element's top left corner.
  // The event bubbles, so a handler on an ancestor sees it with the pressed element as its target.
  auto pressed = [](const char* selector) {
    return std::string("const el = document.querySelector('") + selector +
           "'); const r = el.getBoundingClientRect();"
           "el.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0,"
           " clientX: r.left + 2, clientY: r.top + 2})); return 0;";
  };
  std::vector<Step> steps{
      // The sign-in page once the splash has gone, with the faces it draws.
      expect_result(
          "for (let i = 0; i < 100 && (!document.querySelector('[data-testid=login-submit]')"
          " || document.querySelector('[data-testid=splash]')); i++) await sleep(100);"
          "const loads = async f => { const fs = await document.fonts.load(f); return fs.length > "
          "0 && fs.every(x => x.status === 'loaded'); };"
          "return [document.querySelector('[data-testid=login-submit]').textContent,"
          " await loads('700 16px Cinzel'), await loads('600 16px Inter'),"
          " await loads('italic 400 16px \"Cormorant Garamond\"')];",
          R"(["Enter the Realm", true, true, true])"),
      // A press inside the card does not move the window; one on the background does.
      // The page's calls reach the launcher in the order they were made, so
      // a call of the first press would come before that of the second.
      {pressed("[data-testid=login-card] p"), [](bool, const std::string&) {}},
      {pressed("[data-testid=login-page]"), [](bool, const std::string&) {}},
      expect_result("document.querySelector('[data-testid=login-close-window]').click(); return 0;",
                    "0"),
      expect_result("Promise.reject('link failed'); return 0;", "0"),
      {"return 0;",
       [&](bool, const std::string&) {
         // The report follows once the page has seen the rejection go unhandled.
         ASSERT_TRUE(test::run_main_loop_until([&] { return run.recorded.size() >= 3; },
                                               std::chrono::seconds(30)))
             << run.recorded.size();
         // The press inside the card must add nothing. Had it started a drag, the list would begin
         // with two drags and the check of the second entry would fail, even if the fourth call
         // had not arrived yet.
         ASSERT_EQ(run.recorded.size(), 3u);
         EXPECT_EQ(run.recorded[0], "start_main_window_drag {}");
         EXPECT_EQ(run.recorded[1], "close_main_window {}");
         // 22 is the length of the name with its space; what follows is the JSON.
         EXPECT_EQ(run.recorded[2].substr(0, 22), "report_frontend_error ");
         EXPECT_EQ(json::parse(run.recorded[2].substr(22)),
                   json::parse(R"({"message": "link failed", "source": "unhandledrejection"})"));
       }},
  };
  EXPECT_EQ(run.run(std::move(steps)), 0);
}

// The variables the shell sets for its web processes, as this program was
// started with them: taken before main, so before any shell of this program
// has set them.
constexpr const char* kWebProcessVariables[] = {
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_CPU_PAINTING_THREADS", "GLIBC_TUNABLES"};
// No value stands for a variable that was not set, which is kept apart from one set to an empty
// string. The children must match in that respect too.
const std::map<std::string, std::optional<std::string>> kGivenWebProcessVariables = [] {
  std::map<std::string, std::optional<std::string>> given;
  for (const char* name : kWebProcessVariables) {
    const char* value = std::getenv(name);
    given[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  return given;
}();

// The environment a child wrote down with env(1), one NAME=value a line.
std::map<std::string, std::string> written_environment(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream lines(test::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first "=", since a value may hold more: "A=b=c" gives A the value "b=c". A
    // line without one is skipped.
    if (auto eq = line.find('='); eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// On the software rasteriser's path the shell sets three variables for the
// web view's processes; the game, the hasher, the link opener and the
// installer are started with the environment the launcher was given.
TEST_F(GtkShellTest, TheLaunchersOwnChildrenNeverSeeTheWebProcessesVariables) {
  // Must be set before the shell is built, because the constructor is where the variables are
  // expected to appear.
  test::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
  GtkShellBackend shell({&page().table(), false});
  // Without this the test could pass for nothing: the children's environment proves something only
  // if this process's own was really changed.
  for (const char* name : kWebProcessVariables) ASSERT_NE(std::getenv(name), nullptr) << name;

  // One program stands in for each child: it writes its environment to
  // <name>.env, whole once it is there.
  test::TempDir dir;
  // The script writes to a .tmp file and then renames it, so once the .env file exists it is
  // complete. It names env and mv by full path, so it does not depend on the PATH of the child.
  auto stand_in = [&](const std::string& name) {
    const std::string path = dir.file(name);
    test::write_file(path, "#!/bin/sh\n/usr/bin/env > '" + path + ".tmp' && /bin/mv '" + path +
                               ".tmp' '" + path + ".env'\n");
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  };
  const std::string game = dir.file("game");
  std::filesystem::create_directories(game + "/.pelmo-updater");
  const std::string program = stand_in("RUVO.bin");
  // The game's start takes the opened program and folder along with their paths; both are moved
  // in, so neither can be used here afterwards.
  auto opened = files::open_regular_file(program);
  ASSERT_TRUE(opened);
  auto folder = files::Folder::open(game);
  ASSERT_TRUE(folder);
  auto started = services::start_game_process(
      {game, program, std::move(opened).value(), std::move(folder).value()}, LaunchGameInput{},
      std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
  // The stand-in leaves no scan result: the run fails after the child ended.
  EXPECT_FALSE(test::run_coroutine(updater::run_quillet_process(
      state, updater::UpdateFolders::open(game), stand_in("quillet"))));
  {
    stand_in("xdg-open");
    test::ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));
    ASSERT_TRUE(commands::open_url_in_default_browser("https://example.org/"));
  }
  ASSERT_TRUE(updater::start_launcher_installer(stand_in("installer")));

  for (const char* child : {"RUVO.bin", "quillet", "xdg-open", "installer"}) {
    SCOPED_TRACE(child);
    const std::string written = dir.file(std::string(child) + ".env");
    // The children run on their own after the calls return, so each file is waited for.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(written); },
                                 std::chrono::seconds(30)));
    const auto seen = written_environment(written);
    EXPECT_EQ(seen.at("LIBGL_ALWAYS_SOFTWARE"), "1");  // what it was given is all there
    // Compares with the values from before main, not with the present ones. If GLIBC_TUNABLES was
    // unset then, it must be missing in the child, although it is set in this process now.
    for (const auto& [name, value] : kGivenWebProcessVariables) {
      auto it = seen.find(name);
      EXPECT_EQ(it == seen.end() ? std::nullopt : std::optional<std::string>(it->second), value)
          << name;
    }
  }
}

}  // namespace
}  // namespace pelmo

// The cases open real windows, so they are run through the virtual display's runner and not by a
// bare RUN_ALL_TESTS.
int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}
