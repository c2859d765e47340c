// The headless launcher driven as a real process over its stdin and stdout:
// the same answers the page gets, one answer per call, the exits.
#include "support/headless.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "dev_service.h"
#include "platform/process.h"
#include "support/children.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::TempDir;

using Outcome = test::HeadlessOutcome;
using test::by_id;
using test::Headless;

// All six calls go in before the first answer is read, and the answers are looked up by id, so the
// test does not depend on their order.
TEST(Headless, AnswersAsThePageGetsThem) {
  TempDir dir;
  Headless h({"LOCALAPPDATA=" + dir.path()});
  // Calls 1 and 4 differ only in the case of one letter, which shows that command names are
  // matched exactly. Calls 2 and 6 each leave out a required argument, and call 5 has its argument
  // but with a scheme that is not allowed.
  h.send(
      R"({"id":1,"cmd":"Minimize_main_window"})"
      "\n"
      R"({"id":2,"cmd":"open_external_url","args":{}})"
      "\n"
      R"({"id":3,"cmd":"report_frontend_error","args":{"message":"boom\nline","source":"window.onerror"}})"
      "\n"
      R"({"id":4,"cmd":"minimize_main_window"})"
      "\n"
      R"({"id":5,"cmd":"open_external_url","args":{"url":"ftp://example.org"}})"
      "\n"
      R"({"id":6,"cmd":"report_frontend_error","args":{"stack":"s"}})"
      "\n");
  h.close_input();
  Outcome o = h.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  auto answers = by_id(o);
  ASSERT_EQ(o.lines.size(), 6u) << o.err;
  EXPECT_EQ(answers[1].at(0).dump(),
            R"({"error":"Command Minimize_main_window not found","id":1})");
  // A missing argument is answered with a plain string, while a value the command itself turns
  // down, as in call 5, gives an object with a code and a message.
  EXPECT_EQ(answers[2].at(0)["error"],
            "invalid args `url` for command `open_external_url`: command open_external_url missing "
            "required key url");
  EXPECT_EQ(answers[3].at(0).dump(), R"({"id":3,"ok":null})");
  EXPECT_EQ(answers[4].at(0).dump(), R"({"id":4,"ok":null})");
  EXPECT_EQ(
      answers[5].at(0)["error"].dump(),
      R"({"code":"EXTERNAL_URL_INVALID","message":"Only absolute http or https links can be opened in your default browser."})");
  EXPECT_EQ(answers[6].at(0)["error"],
            "invalid args `message` for command `report_frontend_error`: command "
            "report_frontend_error missing required "
            "key message");
  // Minimizing shows only as a line on the error output, which is how the test sees that call 4
  // reached the window.
  EXPECT_NE(o.err.find("headless window main: minimize"), std::string::npos) << o.err;

  // The match covers the whole file, so it also proves that the refused call 6 left no entry. The
  // line break inside "boom\nline" has become a space, which keeps an entry on one line, and the
  // stack that was not sent is left empty.
  std::string log = test::read_file(dir.file("com.pelmoruvo.launcher/frontend-error.log"));
  EXPECT_TRUE(std::regex_match(
      log,
      std::regex(R"(\[[0-9T:.\-]+\+00:00\] source=window\.onerror message=boom line stack=\r\n)")))
      << log;
}

// The arguments reach the command as the call line wrote them: a field
// given twice is refused there, not lost on the way.
TEST(Headless, ArgumentsReachTheCommandAsSent) {
  TempDir dir;
  Headless h({"LOCALAPPDATA=" + dir.path()});
  // Both folders lie in the test's own, should the repeat ever get through.
  nlohmann::json folder_a = dir.file("a"), folder_b = dir.file("b");
  // The lines are put together as text because a json object cannot hold the same key twice.
  // dump() adds the quotes and escapes that the folder paths need.
  h.send(
      R"({"id":1,"cmd":"prepare_client_update","args":{"payload":{"gameWorkingDirectory":)" +
      folder_a.dump() + R"(,"gameWorkingDirectory":)" + folder_b.dump() + "}}}\n" +
      R"({"id":2,"cmd":"report_frontend_error","args":{"message":"m","source":"s"},"args":{"message":"last"}})"
      "\n");
  h.close_input();
  Outcome o = h.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  auto answers = by_id(o);
  ASSERT_EQ(o.lines.size(), 2u) << o.err;
  EXPECT_EQ(answers[1].at(0)["error"],
            "invalid args `payload` for command `prepare_client_update`: duplicate field "
            "`gameWorkingDirectory`");
  EXPECT_EQ(answers[2].at(0).dump(), R"({"id":2,"ok":null})");
  std::string log = test::read_file(dir.file("com.pelmoruvo.launcher/frontend-error.log"));
  // When args itself is given twice, the last one counts as a whole and nothing is merged: the
  // source "s" of the first is gone, so the entry says unknown.
  EXPECT_NE(log.find("source=unknown message=last stack="), std::string::npos) << log;
}

// Call 1 nests its arguments 100000 deep and the second call its id; the plain third call shows
// that the launcher still works after both.
TEST(Headless, DeeplyNestedCallsAreRefusedNotCrashed) {
  TempDir dir;
  Headless h({"LOCALAPPDATA=" + dir.path()});
  const std::size_t depth = 100000;
  // Each opening bracket has its closing one, so the text is valid JSON and can be refused for its
  // depth alone.
  std::string deep_args = R"({"url":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  std::string deep_id = std::string(depth, '[') + std::string(depth, ']');
  h.send(R"({"id":1,"cmd":"open_external_url","args":)" + deep_args + "}\n" + R"({"id":)" +
         deep_id + R"(,"cmd":"get_runtime_config"})" + "\n" +
         R"({"id":3,"cmd":"minimize_main_window"})" + "\n");
  h.close_input();
  Outcome o = h.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 3u) << o.err;
  std::map<std::string, nlohmann::json> answers;  // by the command the answer belongs to
  // The second call is answered under the array it sent as its id, so its answer is recognised by
  // type instead of by number. Three lines filling three different entries means that each call
  // got its own answer.
  for (const auto& line : o.lines) {
    if (line["id"] == 1) answers["open_external_url"] = line;
    if (line["id"].is_array()) answers["get_runtime_config"] = line;
    if (line["id"] == 3) answers["minimize_main_window"] = line;
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers["open_external_url"]["error"],
            "invalid args for command `open_external_url`: recursion limit exceeded");
  EXPECT_EQ(answers["get_runtime_config"]["error"],
            "invalid args for command `get_runtime_config`: recursion limit exceeded");
  EXPECT_EQ(answers["minimize_main_window"].dump(), R"({"id":3,"ok":null})");
}

// The call is still answered before the program ends, and with exit code 0.
TEST(Headless, ClosingTheWindowEndsTheProgram) {
  TempDir dir;
  Headless h({"LOCALAPPDATA=" + dir.path()});
  // The input stays open: only the close ends the program.
  h.send(R"({"id":1,"cmd":"close_main_window"})"
         "\n");
  Outcome o = h.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 1u) << o.err;
  EXPECT_EQ(o.lines[0].dump(), R"({"id":1,"ok":null})");
}

// Four kinds of call take turns by id % 4, 250 of each: a logged error, a blank link, an unknown
// command, and a known command with an argument it does not use.
TEST(Headless, ManyCallsAtOnceAreEachAnsweredOnce) {
  TempDir dir;
  Headless h({"LOCALAPPDATA=" + dir.path()});
  std::string input;
  constexpr int kCalls = 1000;
  for (int id = 0; id < kCalls; ++id) {
    switch (id % 4) {
      case 0:
        input += R"({"id":)" + std::to_string(id) +
                 R"(,"cmd":"report_frontend_error","args":{"message":"m)" + std::to_string(id) +
                 R"("}})";
        break;
      case 1:
        input +=
            R"({"id":)" + std::to_string(id) + R"(,"cmd":"open_external_url","args":{"url":"  "}})";
        break;
      case 2:
        input += R"({"id":)" + std::to_string(id) + R"(,"cmd":"no_such_command"})";
        break;
      default:
        input += R"({"id":)" + std::to_string(id) +
                 R"(,"cmd":"minimize_main_window","args":{"extra":[1,2]}})";
    }
    input += "\n";
  }
  // The calls are written from a second thread while finish() collects the output. With one thread
  // doing first one and then the other, both processes could block on full pipes, each waiting for
  // the other to read.
  std::thread writer([&] {
    h.send(input);
    h.close_input();
  });
  Outcome o = h.finish();
  writer.join();
  EXPECT_EQ(o.code, 0) << o.err.substr(0, 2000);
  auto answers = by_id(o);
  EXPECT_EQ(o.lines.size(), static_cast<std::size_t>(kCalls));
  for (int id = 0; id < kCalls; ++id) {
    // Exactly one: this catches a lost answer as well as a doubled one, which the total alone
    // would miss if the two evened out.
    ASSERT_EQ(answers[id].size(), 1u) << id;
    const nlohmann::json& a = answers[id][0];
    switch (id % 4) {
      case 1:
        EXPECT_EQ(a["error"]["code"], "EXTERNAL_URL_INVALID");
        break;
      case 2:
        EXPECT_EQ(a["error"], "Command no_such_command not found");
        break;
      // Remainders 0 and 3 both end here: the logged error and the minimize call, whose extra
      // argument does no harm.
      default:
        EXPECT_TRUE(a.contains("ok") && a["ok"].is_null()) << a.dump();
    }
  }
  std::string log = test::read_file(dir.file("com.pelmoruvo.launcher/frontend-error.log"));
  // Only the ids divisible by 4 write to the log, one line each, so 1000 calls leave 250 lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kCalls / 4);
}

TEST(Headless, BaseAddressComesFromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::string api_base_url;
  };
  // In the first case the variable is set but empty, and that still wins over the second one. In
  // the next, the spaces around the address and all its trailing slashes are cut off. In the last,
  // a value that is not valid UTF-8 is passed over and the second variable is used, again without
  // its slash.
  const std::vector<Case> cases = {
      {{"LAUNCHER_SECURITY_API_BASE_URL=", "SECURITY_API_BASE_URL=http://127.0.0.1:9"}, ""},
      {{"LAUNCHER_SECURITY_API_BASE_URL= http://127.0.0.1:8/// ", "SECURITY_API_BASE_URL=x"},
       "http://127.0.0.1:8"},
      {{"LAUNCHER_SECURITY_API_BASE_URL=\xff", "SECURITY_API_BASE_URL=http://127.0.0.1:9/"},
       "http://127.0.0.1:9"},
  };
  // Taken by copy, since each case adds its own fresh folder to the environment.
  for (Case c : cases) {
    TempDir dir;
    c.env.push_back("LOCALAPPDATA=" + dir.path());
    Headless h(c.env);
    h.send(R"({"id":1,"cmd":"get_runtime_config"})"
           "\n");
    h.close_input();
    Outcome o = h.finish();
    ASSERT_EQ(o.lines.size(), 1u) << o.err;
    EXPECT_EQ(o.lines[0]["ok"]["apiBaseUrl"], c.api_base_url) << o.lines[0].dump();
  }
  // Neither variable set: the built-in address.
  TempDir dir;
  // A name without an equals sign removes the variable, so a value in the environment of the test
  // run cannot slip in.
  Headless h(
      {"LAUNCHER_SECURITY_API_BASE_URL", "SECURITY_API_BASE_URL", "LOCALAPPDATA=" + dir.path()});
  h.send(R"({"id":1,"cmd":"get_runtime_config"})"
         "\n");
  h.close_input();
  Outcome o = h.finish();
  ASSERT_EQ(o.lines.size(), 1u) << o.err;
  EXPECT_EQ(o.lines[0]["ok"]["apiBaseUrl"], "https://security.pelmo-ruvo.example");
}

// Nothing may reach the standard output, and the error output is compared whole, so one more line
// there would fail the test.
TEST(Headless, FailedShellContextEndsWith101) {
  Headless h({"PELMO_TEST_FAIL_SHELL_CONTEXT=1"});
  h.close_input();
  Outcome o = h.finish();
  EXPECT_EQ(o.code, 101);
  EXPECT_TRUE(o.lines.empty());
  EXPECT_EQ(o.err,
            "the generated shell context failed during its creation: forced by "
            "PELMO_TEST_FAIL_SHELL_CONTEXT\n");
}

// Runs once for each way to end the launcher: the close command with the input still open, and the
// end of the input.
TEST(Headless, TrackedGameIsStoppedWhenTheLauncherCloses) {
  for (bool by_close : {true, false}) {
    TempDir dir;
    nlohmann::json game = {PELMO_FAKE_GAME_PATH, "sleep", "60", dir.file("game.pid")};
    Headless h({"LOCALAPPDATA=" + dir.path(), "PELMO_HEADLESS_GAME=" + game.dump()});
    // The launcher may be ended only once the game has written its process id; before that there
    // would be no process to watch.
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(dir.file("game.pid")).empty(); }));
    pid_t pid = std::stoi(test::read_file(dir.file("game.pid")));
    // Without this check, a game that had ended by itself would pass for one the launcher stopped.
    EXPECT_FALSE(test::is_dead(pid));
    if (by_close) {
      h.send(R"({"id":1,"cmd":"close_main_window"})"
             "\n");
    } else {
      h.close_input();
    }
    Outcome o = h.finish();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(test::eventually([&] { return test::is_dead(pid); }))
        << (by_close ? "close" : "end of input");
  }
}

}  // namespace
}  // namespace pelmo

namespace pelmo {
namespace {

// The runtime commands of the headless launcher against the development
// service, and with the service gone.
TEST(Headless, RuntimeCommandsReachTheDevelopmentService) {
  dev::DevSecurityService service;
  int port = service.start();
  ASSERT_GT(port, 0);
  std::string address = "http://127.0.0.1:" + std::to_string(port);
  // Each run is a new launcher with a new folder, so the second carries nothing over from the
  // first. The address is given with spaces and slashes around it, yet must come back bare.
  auto run = [&] {
    TempDir dir;
    Headless h(
        {"LAUNCHER_SECURITY_API_BASE_URL= " + address + "/// ", "LOCALAPPDATA=" + dir.path()});
    h.send(R"({"id":1,"cmd":"get_runtime_config"})"
           "\n"
           R"({"id":2,"cmd":"probe_api"})"
           "\n"
           R"({"id":3,"cmd":"get_public_server_status"})"
           "\n");
    h.close_input();
    Outcome o = h.finish();
    auto answers = by_id(o);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the answers.
    EXPECT_EQ(o.lines.size(), 3u) << o.err;
    return answers;
  };

  auto up = run();
  EXPECT_EQ(up[1].at(0)["ok"]["apiBaseUrl"], address);
  EXPECT_EQ(up[2].at(0)["ok"]["apiBaseUrl"], address);
  EXPECT_EQ(up[2].at(0)["ok"]["status"], "ok");
  EXPECT_TRUE(up[3].at(0)["ok"]["isOnline"].is_boolean()) << up[3].at(0).dump();
  // One probe makes one request, and so does one status call: nothing is asked twice.
  EXPECT_EQ(service.requests_to("GET", "/health").size(), 1u);
  EXPECT_EQ(service.requests_to("GET", "/public-status").size(), 1u);

  service.stop();
  auto down = run();
  // The address comes from the environment, so this command still succeeds with the service gone.
  // The other two fail, each with a code of its own for the same cause.
  EXPECT_EQ(down[1].at(0)["ok"]["apiBaseUrl"], address);
  EXPECT_EQ(down[2].at(0)["error"]["code"], "SECURITY_API_PROBE_UNREACHABLE");
  EXPECT_EQ(down[3].at(0)["error"]["code"], "SECURITY_API_REQUEST_UNREACHABLE");
}

}  // namespace
}  // namespace pelmo
