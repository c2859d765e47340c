// The game module's pipe served in this process, spoken to over its real
// socket: the dispatch table, bad messages, the peer and load limits, the
// telemetry forwarding and the launch validation against the development
// service.
#include "ipc/pipe_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "commands/command_table.h"
#include "dev_service.h"
#include "ipc/telemetry.h"
#include "services/game_protection.h"
#include "support/children.h"
#include "support/command_caller.h"
#include "support/data_folders.h"
#include "support/pipe_client.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::module_message;
using test::pipe_exchange;

// Starts the pipe server inside the test process and speaks to it as the game module would, over
// its Unix socket. Messages go in through pipe_exchange or the lower-level connect, send and
// receive helpers; results show up as the reply, as changes in the shared launcher state, as
// requests at the development service and as error lines. The server works from a copy of the
// state that shares its contents with the fixture's, so a session set after the start is seen by
// it. Forwarding and error lines can come later than the reply, so tests wait for them with
// eventually.
class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(dev_.start(), 0);
    state_ = make_launcher_state(api::build_security_api_client(dev_.base_url()).value());
  }

  ipc::PipeServerSettings settings() {
    ipc::PipeServerSettings s;
    // The server reports from its own threads while the test reads, so both sides take the lock.
    s.error_line = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
    return s;
  }
  std::string start(ipc::PipeServerSettings s) {
    // The copy still refers to the same session and handshake records: tests call set_session
    // after start and read stored handshakes back through state_. Replacing state_ as a whole
    // after this point would not reach the server.
    server_ = ipc::start_ipc_pipe_server(copy_launcher_state(state_), std::move(s));
    auto path = server_->wait_listening();
    // No path means the server could not listen. The test is then marked failed and carries on
    // with an empty path.
    EXPECT_TRUE(path);
    return path.value_or("");
  }
  std::string start() { return start(settings()); }
  std::vector<std::string> lines() {
    // Hands out a copy, so that callers can walk the lines without holding the lock while the
    // server adds more.
    std::lock_guard lock(mu_);
    return lines_;
  }
  void set_session() { ASSERT_TRUE(set_active_launch_session(state_, {"trace_abc", "session-1"})); }

  // Must be declared before xdg_, whose initializer reads its path. The variable points the server
  // at this folder instead of the user's real runtime folder.
  test::TempDir runtime_dir_;
  test::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_dir_.path()};
  // The service client logs the replies it cannot use there.
  test::DataFolders data_folders_;
  dev::DevSecurityService dev_;
  // Only a first value, with no service address: the development service's port is not known until
  // SetUp has started it, and SetUp then puts the real state here.
  LauncherState state_{api::build_security_api_client("").value(), nullptr};
  std::unique_ptr<ipc::PipeServer> server_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(PipeServerTest, SocketLiesInThePrivateRuntimeFolder) {
  std::string path = start();
  EXPECT_EQ(path, runtime_dir_.path() + "/pelmo-ruvo/ruvo_launcher_ipc");
  struct stat st;
  // lstat does not follow links, so a symbolic link to a socket would fail the check below.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((runtime_dir_.path() + "/pelmo-ruvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  server_->stop();
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket outlived the server";
}

TEST_F(PipeServerTest, EveryTypeIsAnsweredByTheTable) {
  // `stored` tells whether a handshake is expected in the state after the reply.
  struct Case {
    std::string type;
    bool session;
    std::string reply;
    bool stored;
  };
  // The last two rows show that types are matched exactly: neither a change of case nor a trailing
  // space is forgiven. Even a refused message is told whether a session is active.
  const std::vector<Case> cases = {
      {"dll_handshake", false,
       R"({"accepted":true,"hasActiveSession":false,"message":"DLL handshake received, but no active launch session is registered yet."})",
       true},
      {"dll_handshake", true,
       R"({"accepted":true,"hasActiveSession":true,"message":"DLL handshake received by the launcher."})",
       true},
      {"dll_telemetry", false,
       R"({"accepted":true,"hasActiveSession":false,"message":"DLL telemetry received, but no active launch session is registered yet."})",
       false},
      {"dll_telemetry", true,
       R"({"accepted":true,"hasActiveSession":true,"message":"DLL telemetry received by the launcher."})",
       false},
      {"discord_sdk_telemetry", false,
       R"({"accepted":true,"hasActiveSession":false,"message":"Discord SDK telemetry received, but no active launch session is registered yet."})",
       false},
      {"discord_sdk_telemetry", true,
       R"({"accepted":true,"hasActiveSession":true,"message":"Discord SDK telemetry received by the launcher."})",
       false},
      {"DLL_HANDSHAKE", false,
       R"({"accepted":false,"hasActiveSession":false,"message":"Unsupported IPC message type received from version.dll."})",
       false},
      {"dll_handshake ", true,
       R"({"accepted":false,"hasActiveSession":true,"message":"Unsupported IPC message type received from version.dll."})",
       false},
  };
  dev_.script_always("POST", "/telemetry/discord-sdk", dev::reply(200, R"({"recorded":true})"));
  std::string path = start();
  for (const Case& c : cases) {
    // Clears session and handshake while the server keeps running. Without it the handshake stored
    // by the second row would still be there for the telemetry rows, which expect none.
    ASSERT_TRUE(reset_launcher_runtime(state_));
    if (c.session) set_session();
    EXPECT_EQ(pipe_exchange(path, module_message(c.type)), c.reply) << c.type;
    // Read right after the reply with no waiting, so the server has to store the handshake before
    // it answers.
    EXPECT_EQ(static_cast<bool>(require_dll_handshake(state_)), c.stored) << c.type;
  }
  // Only the telemetry under a session reaches the service.
  EXPECT_TRUE(test::eventually(
      [&] { return dev_.requests_to("POST", "/telemetry/discord-sdk").size() == 1; }));
  // eventually returns as soon as one request is there. The pause gives a wrongly sent second one
  // time to arrive before the count is taken again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dev_.requests_to("POST", "/telemetry/discord-sdk").size(), 1u);
  EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(PipeServerTest, BadMessagesGetNoReplyAndOneLine) {
  const std::string good = module_message("dll_handshake");
  struct Case {
    std::string name;
    std::string message;
    std::string line;  // a pattern; empty: answered, no line
  };
  // Adds a member that brings the message to exactly 2048 bytes. Dropping the closing brace takes
  // 1 byte, the opening of the member adds 8 and its end adds 2, so the filler is 2048 less the
  // message less 9.
  const std::string padded = good.substr(0, good.size() - 1) + ",\"pad\":\"" +
                             std::string(2048 - good.size() - 9, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 2048u);
  // The size limit is tested from both sides. The 2049-byte message only has a space added, which
  // JSON allows after the value, so nothing but its length can refuse it. In the same way a
  // trailing line feed passes while a trailing letter does not.
  const std::vector<Case> cases = {
      {"broken JSON", "{\"type\":", "Failed to decode version\\.dll handshake payload: .+"},
      {"duplicate key", good.substr(0, good.size() - 1) + ",\"type\":\"dll_handshake\"}",
       "Failed to decode version\\.dll handshake payload: .+"},
      {"no pid",
       R"({"type":"dll_handshake","dll_version":"1","dll_status":"ok","nonce":"n","timestamp_utc":"2026-12-16T03:00:00Z"})",
       "Failed to decode version\\.dll handshake payload: .*pid.*"},
      {"trailing bytes", good + "x", "Failed to decode version\\.dll handshake payload: .+"},
      {"2049 bytes", padded + " ",
       "Failed to read from launcher IPC pipe: Message too long \\(os error 90\\)"},
      {"2048 bytes", padded, ""},
      {"trailing line feed", good + "\n", ""},
  };
  std::string path = start();
  for (const Case& c : cases) {
    // Lines pile up over the whole test, so each case is judged by what it adds to this count.
    std::size_t before = lines().size();
    auto reply = pipe_exchange(path, c.message);
    ASSERT_TRUE(reply) << c.name;
    if (c.line.empty()) {
      EXPECT_EQ(nlohmann::json::parse(*reply)["accepted"], true) << c.name;
      EXPECT_EQ(lines().size(), before) << c.name;
      continue;
    }
    // An empty string stands for a connection that ended without an answer, which differs from the
    // missing value that the check above rejects.
    EXPECT_EQ(*reply, "") << c.name;
    auto now = lines();
    // Taken once, without waiting: the server has to report its line before it ends the
    // connection.
    ASSERT_EQ(now.size(), before + 1) << c.name;
    EXPECT_TRUE(std::regex_match(now.back(),
                                 std::regex("Launcher IPC connection handling failed: " + c.line)))
        << c.name << ": " << now.back();
  }
  // Connect and close: nothing at all.
  int fd = test::pipe_connect(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Two messages on one connection: one answer, then the end. On a busy
  // machine the launcher may have answered and closed before the second is
  // sent, which then fails; the answers are the same.
  fd = test::pipe_connect(path);
  ASSERT_TRUE(test::pipe_send(fd, good));
  (void)test::pipe_send(fd, good);
  auto first = test::pipe_receive(fd);
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(*first)["accepted"], true);
  EXPECT_EQ(test::pipe_receive(fd), "");
  ::close(fd);
  std::size_t settled = lines().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lines().size(), settled);
  // One line for each of the five refused messages in the table, and none from the silent
  // connection or the doubled message.
  EXPECT_EQ(settled, 5u);
}

TEST_F(PipeServerTest, APeerOfAnotherUserIsRefused) {
  auto s = settings();
  // Instead of a client run by another user, the server is told to serve a different one. With the
  // test running as user 1000 it serves only 1001, and the test itself becomes the stranger.
  s.peer_uid = ::geteuid() + 1;
  std::string path = start(std::move(s));
  // The server closes the refused peer at once, so the client's send may
  // already fail: either way no reply comes.
  auto reply = pipe_exchange(path, module_message("dll_handshake"));
  EXPECT_TRUE(!reply || reply->empty()) << *reply;
  // The refusal comes before the message is acted on, so no handshake is stored.
  EXPECT_FALSE(require_dll_handshake(state_));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(
      lines()[0],
      "Launcher IPC connection handling failed: Refused a launcher IPC client running as user " +
          std::to_string(::geteuid()) + ": only user " + std::to_string(::geteuid() + 1) +
          " is served.");
}

TEST_F(PipeServerTest, IdleClientsAreCutOffAndExtraClientsWait) {
  auto s = settings();
  // Long enough that the 300 ms probe below ends while both idle clients still hold their places,
  // and short enough to keep the test quick.
  s.read_deadline = std::chrono::milliseconds(1500);
  s.max_connections = 2;
  std::string path = start(std::move(s));
  int idle1 = test::pipe_connect(path);
  int idle2 = test::pipe_connect(path);
  ASSERT_GE(idle1, 0);
  ASSERT_GE(idle2, 0);
  // Both places are taken: the third client's message waits in the backlog.
  int third = test::pipe_connect(path);
  // The send succeeds although nobody has accepted the connection yet, because the kernel queues
  // the message.
  ASSERT_TRUE(test::pipe_send(third, module_message("dll_handshake")));
  // No value means the time ran out with neither an answer nor an end, so the third client is
  // waiting and has not been turned away.
  EXPECT_FALSE(test::pipe_receive(third, std::chrono::milliseconds(300)));
  // The idle ones run out of time, and the third is served.
  auto reply = test::pipe_receive(third);
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply)["accepted"], true);
  // Each idle client is cut off by its own deadline, counted from when the
  // server took it in: wait for both, so that closing one first never
  // passes for a clean end.
  EXPECT_EQ(test::pipe_receive(idle1), "");
  EXPECT_EQ(test::pipe_receive(idle2), "");
  ::close(idle1);
  ::close(idle2);
  ::close(third);
  // Both idle clients were cut off; on a slow machine the third client's own
  // wait for a second message may run out too before it is closed.
  ASSERT_TRUE(test::eventually([&] { return lines().size() >= 2; })) << lines().size();
  // Two idle clients give two lines, and the third client's connection can add one at most.
  EXPECT_LE(lines().size(), 3u);
  for (const std::string& line : lines()) {
    EXPECT_EQ(line,
              "Launcher IPC connection handling failed: Failed to read from launcher IPC pipe: "
              "Connection timed "
              "out (os error 110)");
  }
}

TEST_F(PipeServerTest, AcceptsFailingForWantOfDescriptorsArePacedNotSpun) {
  std::string path = start();
  // The client's socket is made first and connected once every descriptor
  // the process may have is taken, so the server's accept of it fails until
  // some are given back.
  int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the copied path keeps its terminating
  // zero.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  // Only the soft limit is lowered, which lets it be raised again later. It keeps the loop below
  // to about a thousand duplicates even where the system allows far more.
  lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  // Ends at the first dup that fails, when no descriptor is left in the process, which client and
  // server share.
  for (int fd; (fd = ::dup(client)) >= 0;) taken.push_back(fd);
  // No assertion may end the test before the descriptors are given back.
  const auto began = std::chrono::steady_clock::now();
  // Connecting needs no new descriptor on this side, and the kernel completes it through the
  // backlog before any accept.
  EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(test::pipe_send(client, module_message("dll_handshake")));
  // A few failed accepts, and how long they took: a server that spins
  // fails thousands of times in the first moment.
  std::size_t failures = 0;
  std::chrono::steady_clock::duration took{};
  EXPECT_TRUE(test::eventually([&] {
    failures = lines().size();
    // The clock is read after the count, so the time covers every failure counted and the upper
    // bound below cannot come out too tight.
    took = std::chrono::steady_clock::now() - began;
    return failures >= 4;
  }));
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  // At most one failed accept a tenth of a second (the first at once), each
  // with its line.
  EXPECT_GE(failures, 4u);
  // Whole tenths of a second are counted: failures seen after 350 ms may number 1 + 3 = 4.
  EXPECT_LE(failures, 1 + static_cast<std::size_t>(took / std::chrono::milliseconds(100)));
  for (const std::string& line : lines()) {
    // rfind with position 0 looks only at the start of the line, so this tests a prefix.
    EXPECT_EQ(line.rfind("Failed to accept version.dll IPC connection: Too many open files", 0), 0u)
        << line;
  }
  // The client that could not be accepted was kept waiting in the backlog, and is served on the
  // same connection once descriptors are free.
  auto reply = test::pipe_receive(client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply)["accepted"], true);
  ::close(client);
}

TEST_F(PipeServerTest, TelemetryBodiesAreByteExact) {
  dev_.script_always("POST", "/telemetry/discord-sdk", dev::reply(200, R"({"recorded":false})"));
  std::string path = start();
  set_session();
  // `extra` is added to the message's members. `body` starts after the observation time, which
  // differs from run to run.
  struct Case {
    std::string extra;
    std::string nonce;
    std::string body;  // after "observed_at":"…",
  };
  // The first row fills every optional member and shows that a nonce with spaces around it is sent
  // unchanged. In the second the nonce is blank and is left out altogether, the missing event and
  // outcome become "unknown" and "info", and absent error members are not sent as null.
  const std::vector<Case> cases = {
      {R"(,"launcher_context_present":false,"pipe_connected":true,"discord_event":"ready","outcome":"error","discord_status":"offline","error_message":"no client","error_detail":-5)",
       " n 1 ",
       R"("event":"ready","outcome":"error","discord_status":"offline","error_message":"no client","error_detail":-5,"dll":{"dll_version":"1.2.3","dll_status":"ok","launcher_context_present":false,"pipe_connected":true,"nonce":" n 1 ","pid":4242}})"},
      {"", "   ",
       R"("event":"unknown","outcome":"info","dll":{"dll_version":"1.2.3","dll_status":"ok","launcher_context_present":true,"pipe_connected":true,"pid":4242}})"},
  };
  for (const Case& c : cases) {
    // Makes the single request awaited below this row's own.
    dev_.clear_requests();
    ASSERT_TRUE(pipe_exchange(path, module_message("discord_sdk_telemetry", c.extra, c.nonce)));
    ASSERT_TRUE(test::eventually(
        [&] { return dev_.requests_to("POST", "/telemetry/discord-sdk").size() == 1; }));
    auto sent = dev_.requests_to("POST", "/telemetry/discord-sdk")[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        sent.body, m,
        std::regex(
            R"re(\{"launch_session_id":"session-1","trace_id":"trace_abc","observed_at":"[0-9T:.\-]+Z",(.*))re")))
        << sent.body;
    EXPECT_EQ(m[1].str(), c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The service answered `recorded` false each time, and that alone is not reported as a failure.
  EXPECT_TRUE(lines().empty());
}

TEST_F(PipeServerTest, TelemetryFailuresAndOverloadLeaveOneLineAndTheSameReply) {
  const std::string received =
      R"({"accepted":true,"hasActiveSession":true,"message":"Discord SDK telemetry received by the launcher."})";
  auto s = settings();
  s.max_forwards = 1;
  std::string path = start(std::move(s));
  set_session();
  // The service holds the first forward; the second finds no place.
  dev::ScriptedReply slow = dev::reply(200, R"({"recorded":true})");
  // Keeps the only forwarding place occupied while the second message is sent.
  slow.delay_before_head = std::chrono::milliseconds(1500);
  dev_.script("POST", "/telemetry/discord-sdk", {slow});
  EXPECT_EQ(pipe_exchange(path, module_message("discord_sdk_telemetry")), received);
  // Waits until the first forward has reached the service, so that the place is surely taken when
  // the second message comes.
  ASSERT_TRUE(test::eventually(
      [&] { return dev_.requests_to("POST", "/telemetry/discord-sdk").size() == 1; }));
  // The module gets the same answer although its telemetry is dropped: the reply tells of receipt,
  // not of forwarding.
  EXPECT_EQ(pipe_exchange(path, module_message("discord_sdk_telemetry")), received);
  ASSERT_TRUE(test::eventually([&] { return lines().size() == 1; }));
  EXPECT_EQ(lines()[0],
            "Failed to forward Discord SDK telemetry to the security API: 1 telemetry messages are "
            "already being "
            "forwarded, so this one was dropped.");
  // The held forward gives its place back once answered.
  ASSERT_TRUE(test::eventually([&] { return server_->forwards_in_flight() == 0; }));
  // A reply without `recorded`: the decoder's code on one line.
  dev_.script("POST", "/telemetry/discord-sdk", {dev::reply(200, "{}")});
  EXPECT_EQ(pipe_exchange(path, module_message("discord_sdk_telemetry")), received);
  ASSERT_TRUE(test::eventually([&] { return lines().size() == 2; }));
  EXPECT_TRUE(
      lines()[1].starts_with("Failed to forward Discord SDK telemetry to the security API: "
                             "[SECURITY_API_RESPONSE_DECODE_FAILED] "))
      << lines()[1];
}

TEST_F(PipeServerTest, TelemetryToAServiceThatIsDownLeavesOneLine) {
  // Nothing listens on the discard port of the loopback.
  state_ = make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
  std::string path = start();
  set_session();
  EXPECT_EQ(
      pipe_exchange(path, module_message("discord_sdk_telemetry")),
      R"({"accepted":true,"hasActiveSession":true,"message":"Discord SDK telemetry received by the launcher."})");
  ASSERT_TRUE(test::eventually([&] { return lines().size() == 1; }));
  EXPECT_TRUE(std::regex_match(
      lines()[0], std::regex("Failed to forward Discord SDK telemetry to the security API: "
                             "\\[SECURITY_API_PROBE_UNREACHABLE\\] .+")))
      << lines()[0];
}

TEST_F(PipeServerTest, ASecondServerLeavesTheFirstOnesSocketWorking) {
  std::string path = start();
  std::vector<std::string> second_lines;
  auto s = settings();
  // This list has no lock, unlike the fixture's, so it is read only after the second server is
  // gone.
  s.error_line = [&](const std::string& line) { second_lines.push_back(line); };
  auto second = ipc::start_ipc_pipe_server(copy_launcher_state(state_), std::move(s));
  EXPECT_FALSE(second->wait_listening());
  // Ending the failed server must leave the socket file alone, since it belongs to the first; the
  // exchange at the end proves that it still works.
  second.reset();
  ASSERT_EQ(second_lines.size(), 1u);
  EXPECT_EQ(second_lines[0], "Failed to create launcher IPC pipe server: " + path +
                                 " is served by another running launcher (Resource temporarily "
                                 "unavailable (os error 11))");
  auto reply = pipe_exchange(path, module_message("dll_handshake"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply)["accepted"], true);
}

// ---- Launch validation ----

class LaunchValidationTest : public PipeServerTest {
 protected:
  // Runs the command on the fixture's state directly, so a validation test needs the pipe server
  // only when it sends messages of its own.
  CommandAnswer call(const std::string& name) {
    test::CommandCaller caller(table_, state_);
    return caller.call(name);
  }
  commands::CommandTable table_ = commands::build_command_table();
};

TEST_F(LaunchValidationTest, ChecksComeInOrder) {
  struct Case {
    bool session;
    std::optional<std::string> type;
    std::string nonce;
    std::string code;
  };
  // Rows with more than one fault fix the order. The third has both a wrong type and an empty
  // nonce and is reported as invalid, so the type is checked before the nonce. A leading space
  // spoils the type, and a nonce of spaces counts as empty.
  const std::vector<Case> cases = {
      {false, "dll_handshake", "n", "ACTIVE_SESSION_MISSING"},
      {true, std::nullopt, "n", "DLL_HANDSHAKE_MISSING"},
      {true, "DLL_HANDSHAKE", "", "DLL_HANDSHAKE_INVALID"},
      {true, " dll_handshake", "n", "DLL_HANDSHAKE_INVALID"},
      {true, "dll_handshake", "  ", "DLL_HANDSHAKE_INCOMPLETE"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(reset_launcher_runtime(state_));
    if (c.session) set_session();
    if (c.type) {
      auto payload = json::from_text<DllHandshakePayload>(module_message(*c.type, "", c.nonce));
      ASSERT_TRUE(payload);
      // Stored directly, because the pipe refuses wrong types and would not put such a handshake
      // in the state.
      ASSERT_TRUE(store_dll_handshake(state_, *payload));
    }
    CommandAnswer a = call("validate_dll_handshake");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(nlohmann::json::parse(a.json)["code"], c.code) << a.json;
  }
  EXPECT_TRUE(dev_.requests_to("POST", "/launch/validate").empty());
}

TEST_F(LaunchValidationTest, TheHandshakeGoesOutAsStoredAndTheVerdictComesBack) {
  set_session();
  auto payload = json::from_text<DllHandshakePayload>(
      R"({"type":"dll_handshake","dll_version":" 1.2.3 ","dll_status":"ok","nonce":"abc","pid":7,"timestamp_utc":"2026-12-16T03:00:00Z"})");
  ASSERT_TRUE(payload);
  ASSERT_TRUE(store_dll_handshake(state_, *payload));
  // The unknown member x has to be ignored. A verdict of not allowed is still a successful answer
  // of the command, not an error.
  dev_.script_always(
      "POST", "/launch/validate",
      dev::reply(200, R"({"allowed":false,"message":"Denied.","session_status":"denied","x":1})"));
  // The trace id and nonce are not in the service's reply; they come from the launcher's own
  // session and handshake.
  const std::string expected =
      R"({"traceId":"trace_abc","nonce":"abc","allowed":false,"message":"Denied.","sessionStatus":"denied"})";
  for (const char* name : {"validate_dll_handshake", "simulate_validation"}) {
    CommandAnswer a = call(name);
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, expected) << name;
    // Keeps the two validation times apart, so that the comparison below can tell a fresh time
    // from a reused one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto sent = dev_.requests_to("POST", "/launch/validate");
  ASSERT_EQ(sent.size(), 2u);
  // The custom delimiter is needed because the pattern itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  std::regex body(
      R"re(\{"launch_session_id":"session-1","dll_version":" 1\.2\.3 ","dll_status":"ok","nonce":"abc","trace_id":"trace_abc","validated_at":"([0-9T:.\-]+Z)"\})re");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(sent[0].body, m1, body)) << sent[0].body;
  ASSERT_TRUE(std::regex_match(sent[1].body, m2, body)) << sent[1].body;
  EXPECT_NE(m1[1].str(), m2[1].str());
  // Nothing changed: the session and the handshake stay.
  EXPECT_TRUE(require_active_launch_session(state_));
  EXPECT_TRUE(require_dll_handshake(state_));

  // Session statuses are matched exactly: neither another case nor an unknown word is accepted,
  // even when `allowed` is true.
  for (const char* status : {R"("DENIED")", R"("paused")"}) {
    dev_.script("POST", "/launch/validate",
                {dev::reply(200, std::string(R"({"allowed":true,"message":"m","session_status":)") +
                                     status + "}")});
    CommandAnswer a = call("validate_dll_handshake");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(nlohmann::json::parse(a.json)["code"], "SECURITY_API_RESPONSE_DECODE_FAILED")
        << status;
  }
}

TEST_F(LaunchValidationTest, ProtectionStepsGuardTheValidationAndSeeTheModulesTelemetry) {
  // Refuses every step and records what it was shown. Commands run it on the test's thread and
  // telemetry through the server, hence the lock.
  struct Refusing : services::GameProtection {
    std::mutex mu;
    std::vector<std::pair<services::ProtectionStep, std::string>> seen;  // step, nonce
    Result<Unit> run(const services::ProtectionContext& context) override {
      std::lock_guard lock(mu);
      // The handshake may be null, which is recorded as an empty nonce.
      seen.emplace_back(context.step, context.handshake ? context.handshake->nonce : "");
      return unexpected(app_error("PROTECTION_REFUSED", "Refused."));
    }
    std::size_t count() {
      std::lock_guard lock(mu);
      return seen.size();
    }
  };
  auto refusing = std::make_shared<Refusing>();
  services::set_game_protection(refusing);
  const std::string path = start();
  set_session();
  ASSERT_TRUE(pipe_exchange(path, module_message("dll_handshake", "", "hs")));

  // Refused before the service is asked.
  CommandAnswer a = call("validate_dll_handshake");
  EXPECT_EQ(nlohmann::json::parse(a.json)["code"], "PROTECTION_REFUSED") << a.json;
  EXPECT_TRUE(dev_.requests_to("POST", "/launch/validate").empty());

  // The module's reply does not wait on the step; its refusal leaves a line.
  EXPECT_EQ(
      pipe_exchange(path, module_message("dll_telemetry", "", "tm")),
      R"({"accepted":true,"hasActiveSession":true,"message":"DLL telemetry received by the launcher."})");
  // Both conditions are needed: the step is recorded before its refusal has become an error line.
  ASSERT_TRUE(test::eventually([&] { return refusing->count() == 2 && lines().size() == 1; }));
  services::set_game_protection(nullptr);
  // Each step sees the message it concerns: validation the stored handshake's nonce, telemetry its
  // own "tm" although "hs" is still stored. The handshake's arrival ran no step, or there would be
  // a third entry.
  EXPECT_EQ(refusing->seen, (std::vector<std::pair<services::ProtectionStep, std::string>>{
                                {services::ProtectionStep::kValidation, "hs"},
                                {services::ProtectionStep::kModuleTelemetry, "tm"}}));
  EXPECT_NE(lines()[0].find("Refused."), std::string::npos) << lines()[0];
}

}  // namespace
}  // namespace pelmo
