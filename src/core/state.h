// The launcher's shared state: the security service client, which needs no
// lock, and the runtime record behind one plain mutual-exclusion lock.
//
// Lock rule: lock, copy out or set, unlock. The lock is never held across a
// wait (network, file, timer, another task, a process's end), never taken
// twice by one holder, and no locking operation is called while it is held.
// A holder that fails abnormally (an exception leaves the locked section)
// leaves the record in an unknown state, so the lock is marked unusable and
// every later access fails with LAUNCHER_RUNTIME_UNAVAILABLE until the
// launcher restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/security_api_client.h"
#include "api/update_requests.h"
#include "models/app_error.h"
#include "models/pipe.h"
#include "models/runtime_status.h"
#include "models/update_plan.h"
#include "models/update_progress.h"
#include "platform/process.h"

namespace pelmo {

inline constexpr std::string_view kRuntimeUnavailableCode = "LAUNCHER_RUNTIME_UNAVAILABLE";
inline constexpr std::string_view kRuntimeUnavailableMessage =
    "The launcher is not ready right now. Please restart it and try again.";

// The session start_session obtained: the trace identifier we generated and
// the launch session identifier the service returned.
struct ActiveLaunchSession {
  std::string trace_id;
  std::string launch_session_id;

  bool operator==(const ActiveLaunchSession&) const = default;
};

// Why the launcher stopped, or decided to stop, the game.
struct GameStopReason {
  std::string code;
  std::string message;

  bool operator==(const GameStopReason&) const = default;
};

// The last prepared update plan, kept for reuse by the updater. The plan is
// never changed once stored, so a copy under the lock copies only the pointer.
struct CachedPreparedClientUpdate {
  std::string client_folder;
  std::chrono::steady_clock::time_point prepared_at;
  std::shared_ptr<const ClientUpdatePlanOutput> plan;
};

// The verification slot's own busy mark: the number of the flow that holds
// it (0: free). Set and cleared only by the updater's slot operations; a
// runtime reset keeps it, since the flow that holds it still runs.
struct VerificationSlotMark {
  std::uint64_t holder = 0;
  std::uint64_t last_issued = 0;
};

// Default-constructed is the record at start-up and after a reset.
struct LauncherRuntimeState {
  // The game client the launcher started, with its stream pipes.
  std::optional<platform::ChildProcess> tracked_game_process;
  std::optional<GameStopReason> game_stop_reason;
  // The client file hasher the updater started and has not yet seen end.
  std::optional<std::uint32_t> tracked_hasher_pid;

  ClientUpdateProgressOutput client_update_progress;
  // The client folder of the verification in progress.
  std::optional<std::string> client_update_folder;
  VerificationSlotMark verification_slot;
  std::optional<ActiveLaunchSession> active_launch_session;
  std::optional<DllHandshakePayload> dll_handshake;
  LauncherUpdateProgressOutput launcher_update_progress;
  // A self-update holds this from its start to its end, also while its
  // record is not active yet, so that a second one is refused. Like the
  // verification slot's mark, a runtime reset keeps it.
  bool launcher_update_running = false;
  std::optional<CachedPreparedClientUpdate> cached_prepared_client_update;
};

class RuntimeCell;
class LockedRuntime;
Result<LockedRuntime> lock_runtime(RuntimeCell& cell);

// The runtime record with its lock and the mark of a broken lock.
class RuntimeCell {
 public:
  RuntimeCell() = default;
  RuntimeCell(const RuntimeCell&) = delete;
  RuntimeCell& operator=(const RuntimeCell&) = delete;

 private:
  friend class LockedRuntime;
  friend Result<LockedRuntime> lock_runtime(RuntimeCell& cell);

  std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  LauncherRuntimeState state_;
};

// Exclusive access to the runtime record until destroyed. Destroyed while
// an exception unwinds out of the locked section, it marks the lock unusable.
class LockedRuntime {
 public:
  LockedRuntime(LockedRuntime&& other) noexcept;
  LockedRuntime& operator=(LockedRuntime&&) = delete;
  LockedRuntime(const LockedRuntime&) = delete;
  LockedRuntime& operator=(const LockedRuntime&) = delete;
  ~LockedRuntime();

  LauncherRuntimeState& operator*() const { return cell_->state_; }
  LauncherRuntimeState* operator->() const { return &cell_->state_; }

 private:
  friend Result<LockedRuntime> lock_runtime(RuntimeCell& cell);
  LockedRuntime(RuntimeCell& cell, std::unique_lock<std::mutex> lock);

  RuntimeCell* cell_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_lock_;
};

// Copies share the runtime record, the HTTP client's connection pool and the
// server clock; only the base address text is duplicated.
struct LauncherState {
  api::SecurityApiClient client;
  std::shared_ptr<RuntimeCell> runtime;
  // Held by a game launch from its running-game check until the started game
  // is tracked, so two launches at once cannot both start a game. Never the
  // runtime lock, and never taken while that is held.
  std::shared_ptr<std::mutex> launch_lock = std::make_shared<std::mutex>();
  // The update manifest last fetched with an entity tag, asked for again by
  // that tag.
  std::shared_ptr<api::KeptManifest> kept_manifest = std::make_shared<api::KeptManifest>();
};

// A state around this client with a new runtime record at its defaults.
LauncherState make_launcher_state(api::SecurityApiClient client);
LauncherState copy_launcher_state(const LauncherState& state);

Result<LockedRuntime> lock_runtime_state(const LauncherState& state);

// Marks the runtime record's lock unusable, the way a failure inside a
// locked section does. For tests of the LAUNCHER_RUNTIME_UNAVAILABLE paths.
void poison_runtime_state_for_test(const LauncherState& state);

// ---- Processes ----

// Takes the tracked hasher's number out of the record and terminates that
// process when it is still our running child. Failing to signal is no error.
Result<Unit> terminate_tracked_hasher(const LauncherState& state);
// Tracks the started game (a tracked one is let go of without being
// terminated) and clears the stop reason. When the lock fails the given
// process is let go of, still running.
Result<Unit> track_game_process(const LauncherState& state, platform::ChildProcess process);
// Records the reason and terminates the tracked game if it still runs; it
// stays tracked until a reap sees it end.
Result<Unit> stop_game_with_reason(const LauncherState& state, std::string_view code,
                                   std::string_view message);

// ---- Session, handshake, reaping, reset ----

// Also drops the stored handshake and the stop reason.
Result<Unit> set_active_launch_session(const LauncherState& state, ActiveLaunchSession session);
// A copy, or ACTIVE_SESSION_MISSING.
Result<ActiveLaunchSession> require_active_launch_session(const LauncherState& state);
Result<Unit> store_dll_handshake(const LauncherState& state, DllHandshakePayload handshake);
// A copy, or DLL_HANDSHAKE_MISSING.
Result<DllHandshakePayload> require_dll_handshake(const LauncherState& state);
// Terminates a tracked hasher, then puts the whole record back to its
// defaults but for the marks of a running update flow and self-update; a
// tracked game is let go of and keeps running.
Result<Unit> reset_launcher_runtime(const LauncherState& state);
// Reaps; GAME_ALREADY_RUNNING while the tracked game still runs.
Result<Unit> ensure_game_not_running(const LauncherState& state);
// Reaps and reports; a stop reason is handed out once.
Result<GameProcessStateOutput> game_process_snapshot(const LauncherState& state);
// Under the lock: settles a tracked game that has ended (or a stop reason
// recorded while no game is tracked), clearing the session and the
// handshake, and reports the game's state.
GameProcessStateOutput reap_game_process(LauncherRuntimeState& runtime);

}  // namespace pelmo
