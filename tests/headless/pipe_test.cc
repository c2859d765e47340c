// The game module's pipe of the headless launcher as a real process: the
// handshake before any session, and a launcher killed outright whose socket
// the next one takes over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/children.h"
#include "support/headless.h"
#include "support/pipe_client.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::Headless;
using test::TempDir;

// The socket sits under the launcher's XDG_RUNTIME_DIR, so a test that sets this folder can name
// the path itself: a runtime folder /tmp/x gives /tmp/x/pelmo-ruvo/ruvo_launcher_ipc.
std::string socket_in(const TempDir& runtime) {
  return runtime.path() + "/pelmo-ruvo/ruvo_launcher_ipc";
}

// The launcher's answer to a handshake, once its server listens.
std::optional<std::string> handshake(const std::string& path) {
  std::optional<std::string> reply;
  // Every attempt is a whole exchange, repeated because the launcher is a separate process that
  // may not have bound its socket yet. If no attempt succeeds, reply stays empty and the caller's
  // check reports it.
  test::eventually([&] {
    return (reply = test::pipe_exchange(path, test::module_message("dll_handshake"))).has_value();
  });
  return reply;
}

TEST(HeadlessPipe, AHandshakeBeforeASessionIsStoredAndShown) {
  TempDir data, runtime;
  Headless h({"LOCALAPPDATA=" + data.path(), "XDG_RUNTIME_DIR=" + runtime.path()});
  EXPECT_EQ(
      handshake(socket_in(runtime)),
      R"({"accepted":true,"hasActiveSession":false,"message":"DLL handshake received, but no active launch session is registered yet."})");
  h.send(R"({"id":1,"cmd":"get_ipc_status"})"
         "\n");
  h.close_input();
  auto o = h.finish();
  ASSERT_EQ(o.lines.size(), 1u) << o.err;
  const nlohmann::json& status = o.lines[0]["ok"];
  EXPECT_EQ(status["handshakeReceived"], true) << status.dump();
  EXPECT_EQ(status["hasActiveSession"], false);
  // These are fixed values, so they can only have come out of the handshake message; the process
  // that really connected has a pid of its own.
  EXPECT_EQ(status["nonce"], "n-1");
  EXPECT_EQ(status["pid"], 4242);
  EXPECT_EQ(status["pipeName"], R"(\\.\pipe\ruvo_launcher_ipc)");
  // The launcher removed its socket on the way out.
  EXPECT_FALSE(std::filesystem::exists(socket_in(runtime)));
}

TEST(HeadlessPipe, ASocketLeftByAKilledLauncherIsReplaced) {
  TempDir data, runtime;
  {
    Headless first({"LOCALAPPDATA=" + data.path(), "XDG_RUNTIME_DIR=" + runtime.path()});
    // The answer proves the socket is bound. A kill before that could leave nothing behind for the
    // second launcher to replace.
    ASSERT_TRUE(handshake(socket_in(runtime)));
    first.kill();  // killed outright: its socket stays behind
  }
  ASSERT_TRUE(std::filesystem::exists(socket_in(runtime)));
  Headless second({"LOCALAPPDATA=" + data.path(), "XDG_RUNTIME_DIR=" + runtime.path()});
  auto reply = handshake(socket_in(runtime));
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply)["accepted"], true);
  second.close_input();
  auto o = second.finish();
  // Taking over the stale socket must be silent: not even a warning about IPC may reach the error
  // output.
  EXPECT_EQ(o.err.find("IPC"), std::string::npos) << o.err;
}

// The module stand-in's output and exit code.
std::pair<std::string, int> run_module_client(const std::vector<std::string>& args) {
  platform::SpawnOptions o;
  o.argv = {PELMO_FAKE_MODULE_CLIENT_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_spec = platform::StdioSpec::pipe();
  auto child = platform::spawn_process(o);
  // The error text takes the place of the output, so a failed comparison in the test shows why the
  // client did not start.
  if (!child) return {child.error(), -1};
  std::string out;
  char buf[4096];
  // The output is drained to its end before the wait. Waiting first could hang, as a child that
  // fills the pipe blocks in its write and does not exit.
  for (ssize_t n; (n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  auto status = child->wait();
  return {out, status ? status->code : -1};
}

TEST(HeadlessPipe, OversizedAndManyClientsThroughTheModuleStandIn) {
  TempDir data, runtime;
  Headless h({"LOCALAPPDATA=" + data.path(), "XDG_RUNTIME_DIR=" + runtime.path()});
  const std::string path = socket_in(runtime);
  ASSERT_TRUE(handshake(path));
  // An oversized message gets no answer; the client only sees the connection closed.
  EXPECT_EQ(run_module_client({"oversized", path, "3000"}),
            std::make_pair(std::string("<closed>\n"), 0));
  auto twice = run_module_client({"twice", path, test::module_message("dll_telemetry")});
  EXPECT_EQ(
      twice.first,
      R"({"accepted":true,"hasActiveSession":false,"message":"DLL telemetry received, but no active launch session is registered yet."})"
      "\n<closed>\n");
  auto load = run_module_client({"load", path, "20", "200"});
  EXPECT_EQ(load.second, 0) << load.first;
  h.close_input();
  auto o = h.finish();
  std::string line =
      "Launcher IPC connection handling failed: Failed to read from launcher IPC pipe: Message too "
      "long (os error 90)\n";
  // Equal first and last positions mean the line occurs at most once, but they are also equal when
  // it is absent (npos both times), so the next check is needed too. Together they show one
  // complaint for the oversized client and none for the load.
  EXPECT_EQ(o.err.find(line), o.err.rfind(line)) << o.err;
  EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
}

}  // namespace
}  // namespace pelmo
