// The runtime record: process tracking, stop reasons, session and handshake,
// reaping, reset and the broken lock.
#include "core/state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/children.h"

namespace pelmo {
namespace {

using test::eventually;

// Path of a helper program, set by the build. The tests start it as a real child process, with
// "sleep 30" for a game that keeps running and "exit 0" for one that ends at once.
const std::string kFakeGame = PELMO_FAKE_GAME_PATH;
// A string_view, so the tests convert it to std::string before comparing it with the optional
// strings of a snapshot.
constexpr std::string_view kClosedCode = "LAUNCHER_CLOSED_GAME_STOP";
constexpr std::string_view kClosedMessage =
    "The launcher was closed, so the game process was terminated.";

// Gives each test a record of its own, so a broken lock or a leftover session can't reach the next
// test.
LauncherState new_state() {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  EXPECT_TRUE(client);
  return make_launcher_state(std::move(client).value());
}

// The caller owns the returned child and has to hand it on, wait for it or terminate it by pid;
// otherwise a sleeping one would stay behind for up to 30 seconds.
platform::ChildProcess start_fake(std::vector<std::string> args) {
  platform::SpawnOptions o;
  // The program path goes first as argv[0], and the given arguments follow it.
  o.argv = {kFakeGame};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto child = platform::spawn_process(o);
  EXPECT_TRUE(child);
  return std::move(child).value();
}

// Everything except the nonce is fixed, so two payloads built from the same nonce compare equal.
// The tests use this to check that the stored handshake comes back whole. The pid 77 is a constant
// and has nothing to do with the child that a test starts.
DllHandshakePayload handshake_of(std::string nonce) {
  DllHandshakePayload h;
  h.type = "dll_handshake";
  h.dll_version = "1.0";
  h.dll_status = "ok";
  h.nonce = std::move(nonce);
  h.pid = 77;
  h.observed_flags = {"a", "b"};
  return h;
}

bool alive(std::uint32_t pid) { return !test::is_dead(static_cast<pid_t>(pid)); }

// Tracks a fake game that sleeps, with a session and a handshake stored.
std::uint32_t track_sleeping_game(const LauncherState& s) {
  platform::ChildProcess game = start_fake({"sleep", "30"});
  // Read before the move below, after which `game` no longer stands for the child.
  std::uint32_t pid = game.pid();
  EXPECT_TRUE(track_game_process(s, std::move(game)));
  // The session has to be set before the handshake is stored, because setting a session clears any
  // stored handshake.
  EXPECT_TRUE(set_active_launch_session(s, {"trace-1", "session-1"}));
  EXPECT_TRUE(store_dll_handshake(s, handshake_of("n1")));
  return pid;
}

// Returns the very snapshot that first saw the game as ended. The stop reason is handed out once
// and then cleared, so asking again after the wait would find it gone.
GameProcessStateOutput snapshot_once_ended(const LauncherState& s) {
  GameProcessStateOutput out;
  EXPECT_TRUE(eventually([&] {
    out = game_process_snapshot(s).value();
    return !out.is_running;
  }));
  return out;
}

TEST(RuntimeState, CopiesShareOneRecord) {
  LauncherState a = new_state();
  LauncherState b = copy_launcher_state(a);
  // Written through one copy and read through the other, which only works if both refer to the
  // same record.
  ASSERT_TRUE(set_active_launch_session(b, {"t", "s"}));
  EXPECT_EQ(require_active_launch_session(a).value(), (ActiveLaunchSession{"t", "s"}));
  EXPECT_EQ(a.client.base_address(), b.client.base_address());
}

TEST(RuntimeState, MissingSessionAndHandshake) {
  LauncherState s = new_state();
  auto session = require_active_launch_session(s);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            app_error("ACTIVE_SESSION_MISSING",
                      "Please start the launcher session again before trying this action."));
  auto h = require_dll_handshake(s);
  ASSERT_FALSE(h);
  EXPECT_EQ(
      h.error(),
      app_error(
          "DLL_HANDSHAKE_MISSING",
          "The game has not finished launcher verification yet. Please try again in a moment."));
  ASSERT_TRUE(store_dll_handshake(s, handshake_of("n1")));
  EXPECT_EQ(require_dll_handshake(s).value(), handshake_of("n1"));
}

// Without a tracked game the stored reason "X" would be reported by the next snapshot, and that
// snapshot would also drop the session. A new session must therefore clear the reason, or it would
// inherit the end of the previous game.
TEST(RuntimeState, NewSessionClearsHandshakeAndStopReason) {
  LauncherState s = new_state();
  ASSERT_TRUE(store_dll_handshake(s, handshake_of("n1")));
  ASSERT_TRUE(stop_game_with_reason(s, "X", "y"));
  ASSERT_TRUE(set_active_launch_session(s, {"t", "s"}));
  EXPECT_FALSE(require_dll_handshake(s));
  GameProcessStateOutput snap = game_process_snapshot(s).value();
  EXPECT_FALSE(snap.stop_reason_code);
  // Nothing to settle, so the session stays.
  EXPECT_TRUE(require_active_launch_session(s));
}

TEST(RuntimeState, StopWithoutGameIsReportedOnceAndClearsSession) {
  LauncherState s = new_state();
  ASSERT_TRUE(set_active_launch_session(s, {"t", "s"}));
  ASSERT_TRUE(store_dll_handshake(s, handshake_of("n1")));
  ASSERT_TRUE(stop_game_with_reason(s, "FIRST", "first"));
  // The second stop replaces the first reason, so the snapshot must show the closing code and not
  // "FIRST".
  ASSERT_TRUE(stop_game_with_reason(s, kClosedCode, kClosedMessage));

  // This snapshot has effects: it reports the reason, clears it, and drops the session and the
  // handshake. The checks below depend on its being the first one taken.
  GameProcessStateOutput first = game_process_snapshot(s).value();
  EXPECT_EQ(first.pid, std::nullopt);
  EXPECT_FALSE(first.is_running);
  EXPECT_EQ(first.stop_reason_code, std::string(kClosedCode));
  EXPECT_EQ(first.stop_message, std::string(kClosedMessage));
  EXPECT_FALSE(require_active_launch_session(s));
  EXPECT_FALSE(require_dll_handshake(s));

  GameProcessStateOutput second = game_process_snapshot(s).value();
  EXPECT_FALSE(second.stop_reason_code);
  EXPECT_FALSE(second.stop_message);
  // An absent pid is written as null, but absent stop fields are left out of the JSON altogether.
  EXPECT_EQ(json::to_json(second), R"({"pid":null,"isRunning":false})");
}

TEST(RuntimeState, SnapshotOfARunningGameChangesNothing) {
  LauncherState s = new_state();
  std::uint32_t pid = track_sleeping_game(s);
  // Asked several times because a snapshot does change the record once a game has ended; while it
  // runs, repeated polling must leave session and handshake in place.
  for (int i = 0; i < 3; ++i) {
    GameProcessStateOutput snap = game_process_snapshot(s).value();
    EXPECT_EQ(snap.pid, pid);
    EXPECT_TRUE(snap.is_running);
    EXPECT_FALSE(snap.stop_reason_code);
  }
  EXPECT_TRUE(require_active_launch_session(s));
  EXPECT_TRUE(require_dll_handshake(s));
  auto running = ensure_game_not_running(s);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(),
            app_error("GAME_ALREADY_RUNNING",
                      "The game is already running. Please close it before starting it again."));
  // Also ends the sleeping child, so that it doesn't outlive the test.
  ASSERT_TRUE(stop_game_with_reason(s, "STOP", "bye"));
}

TEST(RuntimeState, StopTerminatesTheRunningGameAndKeepsItTracked) {
  LauncherState s = new_state();
  std::uint32_t pid = track_sleeping_game(s);
  ASSERT_TRUE(stop_game_with_reason(s, kClosedCode, kClosedMessage));
  {
    // The inner block releases the lock before the calls below, which need it themselves.
    auto locked = lock_runtime_state(s);
    ASSERT_TRUE(locked);
    // The stopped game stays tracked so that a later snapshot can notice its exit and report the
    // reason then.
    EXPECT_TRUE((*locked)->tracked_game_process.has_value());
  }
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));

  GameProcessStateOutput ended = snapshot_once_ended(s);
  EXPECT_EQ(ended.pid, std::nullopt);
  EXPECT_EQ(ended.stop_reason_code, std::string(kClosedCode));
  EXPECT_EQ(ended.stop_message, std::string(kClosedMessage));
  EXPECT_FALSE(require_active_launch_session(s));
  EXPECT_FALSE(require_dll_handshake(s));
  // The reason was already consumed by snapshot_once_ended().
  EXPECT_FALSE(game_process_snapshot(s)->stop_reason_code);
  EXPECT_TRUE(ensure_game_not_running(s));
}

TEST(RuntimeState, GameThatEndsByItselfLosesSessionWithoutReason) {
  LauncherState s = new_state();
  platform::ChildProcess game = start_fake({"exit", "0"});
  ASSERT_TRUE(track_game_process(s, std::move(game)));
  ASSERT_TRUE(set_active_launch_session(s, {"t", "s"}));
  GameProcessStateOutput ended = snapshot_once_ended(s);
  EXPECT_FALSE(ended.stop_reason_code);
  auto session = require_active_launch_session(s);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, "ACTIVE_SESSION_MISSING");
}

TEST(RuntimeState, TrackingANewGameLetsTheOldOneRunAndClearsTheReason) {
  LauncherState s = new_state();
  platform::ChildProcess first = start_fake({"sleep", "30"});
  std::uint32_t first_pid = first.pid();
  ASSERT_TRUE(track_game_process(s, std::move(first)));
  // No snapshot is taken after this stop, so "OLD" is still stored when the next game is tracked,
  // and tracking is what has to clear it.
  ASSERT_TRUE(stop_game_with_reason(s, "OLD", "old"));
  EXPECT_TRUE(eventually([&] { return !alive(first_pid); }));

  platform::ChildProcess second = start_fake({"sleep", "30"});
  std::uint32_t second_pid = second.pid();
  platform::ChildProcess third = start_fake({"sleep", "30"});
  std::uint32_t third_pid = third.pid();
  ASSERT_TRUE(track_game_process(s, std::move(second)));
  ASSERT_TRUE(track_game_process(s, std::move(third)));
  // Gives a wrong termination time to take effect; checked at once, the replaced game might still
  // look alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(alive(second_pid)) << "the replaced game was terminated";
  GameProcessStateOutput snap = game_process_snapshot(s).value();
  EXPECT_EQ(snap.pid, third_pid);
  EXPECT_FALSE(snap.stop_reason_code);
  // The state no longer tracks this game, so the test has to end it itself.
  platform::terminate_own_child(second_pid);
  platform::terminate_own_child(third_pid);
}

TEST(RuntimeState, ResetLetsTheGameRunAndTerminatesTheHasher) {
  LauncherState s = new_state();
  std::uint32_t game_pid = track_sleeping_game(s);
  // The test keeps the child object and stores only the pid in the record, so it can still wait
  // for the hasher after the reset.
  platform::ChildProcess hasher = start_fake({"sleep", "30"});
  {
    auto locked = lock_runtime_state(s);
    ASSERT_TRUE(locked);
    (*locked)->tracked_hasher_pid = hasher.pid();
    (*locked)->client_update_progress.is_active = true;
    (*locked)->client_update_folder = "/games/ruvo";
    (*locked)->launcher_update_progress.downloaded_bytes = 5;
  }
  ASSERT_TRUE(reset_launcher_runtime(s));
  auto status = hasher.wait();
  ASSERT_TRUE(status);
  // The hasher was sleeping for 30 seconds, so its early end comes from the reset, and wait()
  // reports that as code 1.
  EXPECT_EQ(status->code, 1);
  // After the reset the game is no longer tracked but still runs, which is why the snapshot below
  // has no pid while the process is alive.
  EXPECT_TRUE(alive(game_pid));

  GameProcessStateOutput snap = game_process_snapshot(s).value();
  EXPECT_EQ(snap.pid, std::nullopt);
  EXPECT_FALSE(snap.is_running);
  {
    auto locked = lock_runtime_state(s);
    ASSERT_TRUE(locked);
    EXPECT_FALSE((*locked)->tracked_hasher_pid);
    EXPECT_FALSE((*locked)->client_update_progress.is_active);
    EXPECT_FALSE((*locked)->client_update_folder);
    EXPECT_EQ((*locked)->launcher_update_progress.downloaded_bytes, 0u);
  }
  EXPECT_FALSE(require_active_launch_session(s));
  platform::terminate_own_child(game_pid);
}

TEST(RuntimeState, HasherThatEndedIsForgottenAndStrangersAreLeftAlone) {
  LauncherState s = new_state();
  platform::ChildProcess hasher = start_fake({"exit", "0"});
  std::uint32_t pid = hasher.pid();
  // Waiting first reaps the child, so the pid stored below belongs to a process that is already
  // gone.
  ASSERT_TRUE(hasher.wait());
  {
    auto locked = lock_runtime_state(s);
    (*locked)->tracked_hasher_pid = pid;
  }
  EXPECT_TRUE(terminate_tracked_hasher(s));
  EXPECT_FALSE(lock_runtime_state(s).value()->tracked_hasher_pid);
  // With no hasher tracked the call succeeds as well, so callers need not check first.
  EXPECT_TRUE(terminate_tracked_hasher(s));

  // A number that is not a child started by the launcher is never signalled.
  pid_t stranger = fork();
  ASSERT_GE(stranger, 0);
  // The child only sleeps until a signal arrives. It leaves through _exit so that it never runs
  // the test program's exit handlers or its remaining tests.
  if (stranger == 0) {
    pause();
    _exit(0);
  }
  lock_runtime_state(s).value()->tracked_hasher_pid = static_cast<std::uint32_t>(stranger);
  EXPECT_TRUE(terminate_tracked_hasher(s));
  int st = 0;
  // With WNOHANG a result of 0 means the child exists and hasn't ended, which shows that no
  // terminating signal reached it.
  EXPECT_EQ(waitpid(stranger, &st, WNOHANG), 0);
  kill(stranger, SIGKILL);
  // Reaps the killed child so that no zombie is left.
  waitpid(stranger, &st, 0);
}

TEST(RuntimeState, AFaultInsideTheLockMakesItUnusableForGood) {
  LauncherState s = new_state();
  LauncherState copy = copy_launcher_state(s);
  try {
    auto locked = lock_runtime_state(s);
    ASSERT_TRUE(locked);
    (*locked)->client_update_folder = "half-written";
    // Thrown while `locked` is still in scope, so the lock is released by unwinding and not by a
    // normal exit. That is what marks the record as broken, since it may be half written.
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  const AppError unavailable =
      app_error("LAUNCHER_RUNTIME_UNAVAILABLE",
                "The launcher is not ready right now. Please restart it and try again.");
  // Checked through the copy, because the fault belongs to the shared record and not to the handle
  // that was in use.
  EXPECT_EQ(lock_runtime_state(copy).error(), unavailable);
  EXPECT_EQ(terminate_tracked_hasher(s).error(), unavailable);
  EXPECT_EQ(stop_game_with_reason(s, "A", "b").error(), unavailable);
  EXPECT_EQ(set_active_launch_session(s, {"t", "s"}).error(), unavailable);
  EXPECT_EQ(require_active_launch_session(s).error(), unavailable);
  EXPECT_EQ(store_dll_handshake(s, handshake_of("n")).error(), unavailable);
  EXPECT_EQ(require_dll_handshake(s).error(), unavailable);
  EXPECT_EQ(reset_launcher_runtime(s).error(), unavailable);
  EXPECT_EQ(ensure_game_not_running(s).error(), unavailable);
  EXPECT_EQ(game_process_snapshot(s).error(), unavailable);

  // The given game is let go of, still running.
  platform::ChildProcess game = start_fake({"sleep", "30"});
  std::uint32_t pid = game.pid();
  // The child is moved in even though the call fails, so its pid had to be saved above to check on
  // it and end it.
  EXPECT_EQ(track_game_process(s, std::move(game)).error(), unavailable);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(alive(pid));
  platform::terminate_own_child(pid);
}

TEST(RuntimeState, TestHookPoisonsTheLock) {
  LauncherState s = new_state();
  // Reaches the same broken state as the fault above without having to throw inside the lock.
  poison_runtime_state_for_test(s);
  EXPECT_EQ(lock_runtime_state(s).error().code, "LAUNCHER_RUNTIME_UNAVAILABLE");
}

TEST(RuntimeState, ManyThreadsShareTheLock) {
  LauncherState s = new_state();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) {
        // Held for one round of the loop only, so the threads keep alternating.
        auto locked = lock_runtime_state(s);
        (*locked)->client_update_progress.processed_files += 1;
        (*locked)->client_update_folder = std::to_string(t);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 200 rounds make 1600; a lost update would leave the count lower.
  EXPECT_EQ(lock_runtime_state(s).value()->client_update_progress.processed_files, 1600u);
}

}  // namespace
}  // namespace pelmo
