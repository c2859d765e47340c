// The command table: matching by name, reading the page's arguments in
// declaration order, the answers, and one answer per call.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tasks.h"
#include "models/account.h"
#include "support/answers.h"
#include "support/fake_shell.h"

namespace pelmo::commands {
namespace {

using test::AnswerSink;

// Fills a CommandTable with small lambdas and checks the exact JSON each call is answered with.
// SetUp registers the commands, call() sends one through invoke() and waits on an AnswerSink, and
// several bodies record their runs in the shared Calls, so that a test can tell refused arguments
// from a body that ran. Answers to kTask commands may come after invoke() has returned, so those
// tests wait for the sink first; kImmediate ones are answered inside invoke(). The state made here
// names a loopback address that no body sends a request to.
LauncherState new_state() {
  auto client = api::build_security_api_client("http://127.0.0.1:9/");
  return make_launcher_state(std::move(client).value());
}

// Shared between the test and bodies that may run on another thread, hence the atomic counter and
// the mutex around seen.
struct Calls {
  std::atomic<int> bodies{0};
  std::mutex mu;
  std::vector<std::string> seen;  // what the bodies received, as text
  // Needs no lock: the drag command alone writes it, and that body runs inside invoke() on the
  // thread that reads it afterwards.
  std::thread::id immediate_thread;

  void note(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambdas keep this plain pointer, so a body must have finished before the fixture goes
    // away. call() sees to that by waiting for the answer.
    Calls* c = &calls_;
    table_.add(
        "echo_text", CommandMode::kTask,
        [c](std::string text) -> Result<std::string> {
          ++c->bodies;
          return text;
        },
        arg<std::string>("text"));
    // Handing the optional back unchanged makes an absent value visible to the test: nullopt is
    // answered as null.
    table_.add(
        "pick_path", CommandMode::kTask,
        [c](std::optional<std::string> path) -> Result<std::optional<std::string>> {
          ++c->bodies;
          return path;
        },
        optional_arg<std::string>("currentPath"));
    // Three text parameters joined with bars, so a swapped pair or a lost optional shows up in
    // seen.
    table_.add(
        "report", CommandMode::kTask,
        [c](std::string message, std::optional<std::string> stack,
            std::optional<std::string> source) -> Result<Unit> {
          ++c->bodies;
          c->note(message + "|" + stack.value_or("<none>") + "|" + source.value_or("<none>"));
          return Unit{};
        },
        arg<std::string>("message"), optional_arg<std::string>("stack"),
        optional_arg<std::string>("source"));
    table_.add(
        "login", CommandMode::kTask,
        [c](RemoteAuthLoginInput payload) -> Result<RemoteAuthLoginInput> {
          ++c->bodies;
          return payload;
        },
        arg<RemoteAuthLoginInput>("payload"));
    // Takes nothing from the page. Answering with the client's address proves that the state given
    // to invoke() is the one the body received.
    table_.add(
        "list", CommandMode::kTask,
        [](LauncherState state) -> Result<std::vector<std::string>> {
          return std::vector<std::string>{state.client.base_address(), "b"};
        },
        state_param());
    table_.add("fail_coded", CommandMode::kTask,
               []() -> Result<Unit> { return unexpected(app_error("SOME_CODE", "It failed.")); });
    table_.add("fail_plain", CommandMode::kTask,
               []() -> Result<Unit> { return unexpected(app_error_without_code("Shown as is.")); });
    // A coroutine body. It holds app by reference across the co_await, so the app must outlive the
    // task; here the fixture owns it.
    table_.add(
        "async_version", CommandMode::kTask,
        [](AppHandle& app) -> asio::awaitable<Result<std::string>> {
          std::string v = co_await TaskRuntime::instance().run_blocking(
              [&app] { return app.package_version(); });
          co_return v;
        },
        app_param());
    // Records its thread, so that a test can compare it with the one that called invoke().
    table_.add(
        "drag", CommandMode::kImmediate,
        [c](AppHandle& app, LauncherState) -> Result<Unit> {
          c->immediate_thread = std::this_thread::get_id();
          // The result is dropped on purpose: the answer is null whether or not the window could
          // start the drag.
          if (ShellWindow* w = app.window("main")) (void)w->start_dragging();
          return Unit{};
        },
        app_param(), state_param());
    // Returns the JSON value as it came, so an accepted argument can be compared with what was
    // sent.
    table_.add(
        "keep", CommandMode::kTask,
        [c](nlohmann::json value) -> Result<nlohmann::json> {
          ++c->bodies;
          return value;
        },
        arg<nlohmann::json>("value"));
    // Leaves by an exception instead of an error Result, which the table must still turn into an
    // answer.
    table_.add("throws", CommandMode::kTask,
               []() -> Result<Unit> { throw std::runtime_error("bug"); });
  }

  // Sends one call and waits for its answer.
  CommandAnswer call(const std::string& name, std::string args, bool bytes = false) {
    AnswerSink sink;
    NativeCall c{name, std::move(args), bytes, sink.answer_for(0)};
    EXPECT_TRUE(table_.invoke(app_, state_, c)) << name;
    EXPECT_TRUE(sink.wait_for(1)) << name;
    // wait_for(1) returns at the first answer. The pause gives a wrong second one time to arrive
    // before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto answers = sink.of(0);
    EXPECT_EQ(answers.size(), 1u) << name;
    // EXPECT_EQ lets the function go on after a failure, so an empty list must not be indexed.
    return answers.empty() ? CommandAnswer{} : answers[0];
  }

  // Declared before the table so that it is destroyed after it: the table's lambdas point here.
  Calls calls_;
  CommandTable table_;
  test::FakeApp app_;
  LauncherState state_ = new_state();
};

TEST_F(CommandTableTest, ArgumentDecoding) {
  struct Case {
    std::string name;
    std::string args;
    // Marks the call as carrying raw bytes. No key can then be read from it, and the error says so
    // instead of reporting a missing key.
    bool bytes;
    bool ok;
    std::string answer;
  };
  // Rows with two bad arguments fix which one is blamed: for report, a missing message wins over a
  // wrong stack, and a wrong stack over a wrong source, as declared. Surplus keys are ignored, and
  // key names are case-sensitive.
  const std::vector<Case> cases = {
      {"echo_text", R"({"text":"hi"})", false, true, R"("hi")"},
      {"echo_text", R"({"text":"hi","payload":{"x":1},"other":null})", false, true, R"("hi")"},
      {"echo_text", "{}", false, false,
       R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")"},
      {"echo_text", R"({"Text":"hi"})", false, false,
       R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")"},
      {"echo_text", R"({"text":null})", false, false,
       R"("invalid args `text` for command `echo_text`: invalid type: null, expected a string")"},
      {"echo_text", R"({"text":5})", false, false,
       R"("invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string")"},
      {"echo_text", "{}", true, false,
       R"("invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the IPC call used a bytes payload")"},
      {"pick_path", R"({"currentPath":"/games"})", false, true, R"("/games")"},
      {"pick_path", R"({"currentPath":null})", false, true, "null"},
      {"pick_path", "{}", false, true, "null"},
      {"pick_path", R"({"currentPath":true})", false, false,
       R"("invalid args `currentPath` for command `pick_path`: invalid type: boolean `true`, expected a string")"},
      {"login", R"({"payload":{"username":"a","password":"b"}})", false, true,
       R"({"username":"a","password":"b"})"},
      {"login", R"({"payload":["a","b"]})", false, true, R"({"username":"a","password":"b"})"},
      {"login", R"({"payload":{"username":"a"}})", false, false,
       R"("invalid args `payload` for command `login`: missing field `password`")"},
      {"login", R"({"payload":{"username":"a","password":"b","username":"a"}})", false, false,
       R"("invalid args `payload` for command `login`: duplicate field `username`")"},
      // An object given under a key that comes again is gone, and so is what
      // was known of its keys: the payload read after it is not blamed.
      {"login",
       R"({"x":{"username":"1","username":"2"},"x":0,"payload":{"username":"a","password":"b"}})",
       false, true, R"({"username":"a","password":"b"})"},
      {"report", R"({"stack":5,"source":5})", false, false,
       R"("invalid args `message` for command `report`: command report missing required key message")"},
      {"report", R"({"message":"m","stack":5,"source":5})", false, false,
       R"("invalid args `stack` for command `report`: invalid type: integer `5`, expected a string")"},
      {"report", R"({"message":"m","source":[]})", false, false,
       R"("invalid args `source` for command `report`: invalid type: sequence, expected a string")"},
      {"report", R"({"message":"m"})", false, true, "null"},
  };
  for (const Case& c : cases) {
    // The counter runs on through the whole loop, so each row looks at the difference: 1 for an
    // accepted call, 0 for a refused one.
    int bodies_before = calls_.bodies;
    CommandAnswer a = call(c.name, c.args, c.bytes);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(a.json, c.answer) << c.name << " " << c.args;
    EXPECT_EQ(calls_.bodies - bodies_before, c.ok ? 1 : 0)
        << "body ran on a failed decoding: " << c.args;
  }
}

TEST_F(CommandTableTest, ArgumentsNestedDeeperThan128LevelsAreRefused) {
  // nested(2) gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string refused =
      R"("invalid args `value` for command `keep`: recursion limit exceeded")";
  struct Case {
    int depth;
    bool ok;
  };
  // The limit counts the levels of the value itself: 128 arrays pass although the object around
  // them adds one more. The depth of 100000 checks that refusal comes early, since a reader
  // recursing without a limit could run out of stack.
  for (Case c : {Case{128, true}, Case{129, false}, Case{100000, false}}) {
    int bodies_before = calls_.bodies;
    CommandAnswer a = call("keep", R"({"value":)" + nested(c.depth) + "}");
    EXPECT_EQ(a.ok, c.ok) << c.depth;
    EXPECT_EQ(a.json, c.ok ? nested(c.depth) : refused) << c.depth;
    EXPECT_EQ(calls_.bodies - bodies_before, c.ok ? 1 : 0) << c.depth;
  }
}

TEST_F(CommandTableTest, ArgumentsReachTheBodyInDeclarationOrder) {
  // The keys are sent in a different order from the parameters. Matching goes by key, so the body
  // still gets message, stack, source.
  call("report", R"({"source":"window.onerror","message":"boom","stack":"at x"})");
  call("report", R"({"message":"only"})");
  std::lock_guard lock(calls_.mu);
  EXPECT_EQ(calls_.seen,
            (std::vector<std::string>{"boom|at x|window.onerror", "only|<none>|<none>"}));
}

TEST_F(CommandTableTest, Answers) {
  struct Case {
    std::string name;
    bool ok;
    std::string answer;
  };
  // Each way a body can end has its form: Unit becomes null, an error without a code leaves the
  // key out, and an exception gives a general message naming the command, without the exception's
  // own text "bug". The address in the list row has lost the trailing slash that new_state()
  // passed.
  const std::vector<Case> cases = {
      {"list", true, R"(["http://127.0.0.1:9","b"])"},
      {"report", true, "null"},
      {"fail_coded", false, R"({"message":"It failed.","code":"SOME_CODE"})"},
      {"fail_plain", false, R"({"message":"Shown as is."})"},
      {"async_version", true, R"("0.9.9")"},
      {"throws", false, R"({"message":"The launcher could not complete the command throws."})"},
  };
  for (const Case& c : cases) {
    // report has a required argument; with "{}" it would be refused before its body ran.
    CommandAnswer a = call(c.name, c.name == "report" ? R"({"message":"x"})" : "{}");
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.answer) << c.name;
  }
}

TEST_F(CommandTableTest, UnknownNamesLeaveTheCallUntouched) {
  for (std::string name : {"Echo_text", "echo_text ", " echo_text", "echo", "ECHO_TEXT", ""}) {
    bool answered = false;
    // The callback refers to a local flag, which is fine because the test itself calls it below,
    // within the same loop pass.
    NativeCall c{name, R"({"text":"hi"})", false, [&](CommandAnswer) { answered = true; }};
    EXPECT_FALSE(table_.invoke(app_, state_, c)) << name;
    // On a false return the caller still has to answer, so invoke() may not have moved anything
    // out of the call: name, arguments and callback must all be as before.
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.args_json, R"({"text":"hi"})");
    // Calling an empty std::function throws, so the test stops here if the callback has been
    // taken.
    ASSERT_TRUE(c.answer);
    c.answer({});
    EXPECT_TRUE(answered);
  }
  EXPECT_EQ(command_not_found_answer("Minimize_main_window"),
            R"("Command Minimize_main_window not found")");
  // The name goes into a JSON string, so a quote in it must be escaped.
  EXPECT_EQ(command_not_found_answer("a\"b"), R"("Command a\"b not found")");
}

TEST_F(CommandTableTest, ImmediateCommandsRunOnTheCallingThreadBeforeInvokeReturns) {
  // A plain bool is enough: the callback runs on this thread, before invoke() returns, and nothing
  // waits for it.
  bool answered = false;
  NativeCall c{"drag", "{}", false, [&](CommandAnswer a) {
                 answered = true;
                 EXPECT_EQ(a.json, "null");
               }};
  ASSERT_TRUE(table_.invoke(app_, state_, c));
  EXPECT_TRUE(answered);
  EXPECT_EQ(calls_.immediate_thread, std::this_thread::get_id());
  EXPECT_EQ(app_.main_window.requests(), std::vector<std::string>{"start_dragging"});
}

TEST_F(CommandTableTest, ConcurrentCallsAreEachAnsweredOnce) {
  AnswerSink sink;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each call its own id from 0 to 999: thread 2 at i = 5 takes 505. Since 505 % 3 is
        // 1, it calls echo_text and must get "505" back, so an answer delivered to the wrong call
        // is noticed.
        int id = t * kPerThread + i;
        std::string name = id % 3 == 0 ? "async_version" : "echo_text";
        NativeCall c{name, R"({"text":")" + std::to_string(id) + R"("})", false,
                     sink.answer_for(id)};
        EXPECT_TRUE(table_.invoke(app_, state_, c));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(sink.wait_for(kThreads * kPerThread));
  // Leaves time for surplus answers, which the exact count below would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.count(), static_cast<std::size_t>(kThreads * kPerThread));
  for (int id = 0; id < kThreads * kPerThread; ++id) {
    auto answers = sink.of(id);
    ASSERT_EQ(answers.size(), 1u) << id;
    EXPECT_EQ(answers[0].json, id % 3 == 0 ? R"("0.9.9")" : "\"" + std::to_string(id) + "\"");
  }
}

TEST_F(CommandTableTest, TasksOutliveTheTable) {
  AnswerSink sink;
  {
    // Destroyed at the end of this block, most likely while the body is still in its 30 ms sleep.
    // The task must therefore own what it needs and not reach back into the table.
    CommandTable short_lived;
    short_lived.add("slow", CommandMode::kTask, []() -> asio::awaitable<Result<std::string>> {
      co_await TaskRuntime::instance().run_blocking(
          [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
      co_return std::string("late");
    });
    NativeCall c{"slow", "{}", false, sink.answer_for(1)};
    ASSERT_TRUE(short_lived.invoke(app_, state_, c));
  }
  ASSERT_TRUE(sink.wait_for(1));
  EXPECT_EQ(sink.of(1)[0].json, R"("late")");
}

TEST(CommandTableNames, RegistrationOrder) {
  CommandTable t;
  t.add("b", CommandMode::kTask, []() -> Result<Unit> { return Unit{}; });
  t.add("a", CommandMode::kTask, []() -> Result<Unit> { return Unit{}; });
  // "b" was added first and stays first, so names() does not sort.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace pelmo::commands
