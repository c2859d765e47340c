/*
 * Keeps one runtime record consistent between threads: an operation locks it through
 * lock_runtime_state, returns early with the error when the lock is marked broken, and otherwise
 * works on the record until the guard goes out of scope. Session, handshake, stop reason and
 * tracked game hang together, so registering a session or tracking a game clears leftovers of the
 * previous run, and reaping an ended game clears the session. reap_game_process takes the bare
 * record, so its callers must already hold the lock.
 */
#include "core/state.h"

#include <exception>
#include <utility>

namespace pelmo {

// Remembers how many exceptions are in flight now, since a lock may be taken by cleanup code
// during an unwind: locked at 1 and released at 1 is a normal end, released at 2 is a failure.
LockedRuntime::LockedRuntime(RuntimeCell& cell, std::unique_lock<std::mutex> lock)
    : cell_(&cell), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

// The source loses its cell, so its destructor marks nothing; the count stays that of the original
// locking.
LockedRuntime::LockedRuntime(LockedRuntime&& other) noexcept
    : cell_(std::exchange(other.cell_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_at_lock_(other.exceptions_at_lock_) {}

LockedRuntime::~LockedRuntime() {
  // The body runs before lock_ is destroyed, so the mark is still written under the mutex.
  if (cell_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
    cell_->poisoned_ = true;
  }
}

Result<LockedRuntime> lock_runtime(RuntimeCell& cell) {
  std::unique_lock lock(cell.mu_);
  // Read only after locking, because the mark is guarded by the same mutex; the error return
  // releases it.
  if (cell.poisoned_)
    return unexpected(app_error(kRuntimeUnavailableCode, kRuntimeUnavailableMessage));
  return LockedRuntime(cell, std::move(lock));
}

LauncherState make_launcher_state(api::SecurityApiClient client) {
  return LauncherState{std::move(client), std::make_shared<RuntimeCell>()};
}

// Launch lock and kept manifest are shared too, so launches through different copies still exclude
// each other.
LauncherState copy_launcher_state(const LauncherState& state) { return state; }

Result<LockedRuntime> lock_runtime_state(const LauncherState& state) {
  return lock_runtime(*state.runtime);
}

void poison_runtime_state_for_test(const LauncherState& state) {
  struct Fault {};
  try {
    auto locked = lock_runtime_state(state);
    // Unwinding destroys the guard with one exception more than at locking, which sets the mark
    // before the handler runs.
    throw Fault{};
  } catch (const Fault&) {
  }
}

Result<Unit> terminate_tracked_hasher(const LauncherState& state) {
  std::optional<std::uint32_t> pid;
  {
    auto locked = lock_runtime_state(state);
    PELMO_TRY(locked);
    // Taking the number out under the lock means that a second caller finds none and signals
    // nothing; the signal itself is sent after unlocking.
    pid = std::exchange((*locked)->tracked_hasher_pid, std::nullopt);
  }
  // A hasher that has ended (and so may no longer own its number) is left
  // alone: only our own unreaped children are signalled.
  if (pid) platform::terminate_own_child(*pid);
  return Unit{};
}

Result<Unit> track_game_process(const LauncherState& state, platform::ChildProcess process) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  (*locked)->tracked_game_process = std::move(process);
  (*locked)->game_stop_reason.reset();
  return Unit{};
}

namespace {

// A failed question counts as an ended process.
bool still_running(platform::ChildProcess& process) {
  // The outer value tells whether the query worked, the inner one whether there is an exit status:
  // only a successful query without a status means running.
  auto status = process.try_wait();
  return status && !status->has_value();
}

}  // namespace

Result<Unit> stop_game_with_reason(const LauncherState& state, std::string_view code,
                                   std::string_view message) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  LauncherRuntimeState& runtime = **locked;
  // Recorded even with no game tracked; the next reap then reports it and clears the session.
  runtime.game_stop_reason = GameStopReason{std::string(code), std::string(message)};
  if (runtime.tracked_game_process && still_running(*runtime.tracked_game_process)) {
    runtime.tracked_game_process->terminate();
  }
  return Unit{};
}

Result<Unit> set_active_launch_session(const LauncherState& state, ActiveLaunchSession session) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  (*locked)->active_launch_session = std::move(session);
  (*locked)->dll_handshake.reset();
  (*locked)->game_stop_reason.reset();
  return Unit{};
}

Result<ActiveLaunchSession> require_active_launch_session(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  if (!(*locked)->active_launch_session) {
    return unexpected(
        app_error("ACTIVE_SESSION_MISSING",
                  "Please start the launcher session again before trying this action."));
  }
  // The copy is made before the guard unlocks, so the caller's value is independent of later
  // changes.
  return *(*locked)->active_launch_session;
}

Result<Unit> store_dll_handshake(const LauncherState& state, DllHandshakePayload handshake) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  (*locked)->dll_handshake = std::move(handshake);
  return Unit{};
}

Result<DllHandshakePayload> require_dll_handshake(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  if (!(*locked)->dll_handshake) {
    return unexpected(app_error(
        "DLL_HANDSHAKE_MISSING",
        "The game has not finished launcher verification yet. Please try again in a moment."));
  }
  return *(*locked)->dll_handshake;
}

Result<Unit> reset_launcher_runtime(const LauncherState& state) {
  // Must come first: it locks for itself, and the reset below would wipe the hasher's number.
  if (auto hasher = terminate_tracked_hasher(state); !hasher) return hasher;
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  // The tracked game is let go of here, not terminated. A running update flow
  // still holds the verification slot, and a running self-update its mark:
  // each frees its own when it ends, and until then no second one may start
  // beside it (a second self-update would rewrite the installer the first
  // is about to start).
  VerificationSlotMark slot = (*locked)->verification_slot;
  bool self_update_running = (*locked)->launcher_update_running;
  **locked = LauncherRuntimeState{};
  (*locked)->verification_slot = slot;
  (*locked)->launcher_update_running = self_update_running;
  return Unit{};
}

GameProcessStateOutput reap_game_process(LauncherRuntimeState& runtime) {
  GameProcessStateOutput out;
  if (runtime.tracked_game_process) {
    platform::ChildProcess& game = *runtime.tracked_game_process;
    std::uint32_t pid = game.pid();
    if (still_running(game)) {
      out.pid = pid;
      out.is_running = true;
      return out;
    }
    runtime.tracked_game_process.reset();
  } else if (!runtime.game_stop_reason) {
    // Neither a game nor a reason: the session is kept, so a poll between registering a session
    // and tracking its game does not erase it.
    return out;
  }
  runtime.active_launch_session.reset();
  runtime.dll_handshake.reset();
  if (auto reason = std::exchange(runtime.game_stop_reason, std::nullopt)) {
    out.stop_reason_code = std::move(reason->code);
    out.stop_message = std::move(reason->message);
  }
  return out;
}

Result<Unit> ensure_game_not_running(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  // Only is_running is used, so a stop reason settled by this reap is not seen by a later
  // snapshot.
  if (reap_game_process(**locked).is_running) {
    return unexpected(
        app_error("GAME_ALREADY_RUNNING",
                  "The game is already running. Please close it before starting it again."));
  }
  return Unit{};
}

Result<GameProcessStateOutput> game_process_snapshot(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  return reap_game_process(**locked);
}

}  // namespace pelmo
