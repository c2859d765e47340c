/*
 * Answers local clients that each send one message and get one reply. An accept loop on its own
 * strand admits connections up to a limit and gives each a task that checks the peer's user, reads
 * and decodes the message, acts on its type and replies; telemetry work is started as separate
 * tasks, so the reply does not wait for it. The loop, the connection tasks and the PipeServer
 * handle share a ServerContext, whose phase tells other threads when listening begins and ends.
 * Starting returns at once; stopping sets a flag, wakes the loop and waits for its end.
 */
#include "ipc/pipe_server.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/json/record.h"
#include "core/tasks.h"
#include "ipc/telemetry.h"
#include "platform/process.h"
#include "services/game_protection.h"

namespace pelmo::ipc {

// What the server task, its connection tasks and its starter share.
struct ServerContext {
  // The strand must stay declared before the timer: members are initialised in declaration order,
  // and the timer is built on it.
  ServerContext(PipeServerSettings s, asio::any_io_executor workers)
      : settings(std::move(s)), strand(asio::make_strand(workers)), wake(strand) {}

  // Constant after construction, so tasks on different workers read it without a lock.
  const PipeServerSettings settings;
  // The server task runs here; so do `wake`, `waiting_for_slot` and
  // `listener`.
  asio::strand<asio::any_io_executor> strand;
  // Serves two waits of the accept loop: for a free place, ended by cancelling, and for the retry
  // pause, ended by expiry or by a stop.
  asio::steady_timer wake;
  bool waiting_for_slot = false;
  // Borrowed from the server task, and null before the listener is created and after the loop
  // ends.
  platform::LocalPipeListener* listener = nullptr;

  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> forwards{0};
  std::atomic<bool> stop_requested{false};

  // Moves forward only: starting, listening, ended, or straight from starting to ended when the
  // pipe cannot be created.
  enum class Phase { kStarting, kListening, kEnded };
  std::mutex mu;
  std::condition_variable changed;
  Phase phase = Phase::kStarting;  // guarded by mu
  std::string path;                // guarded by mu

  // Phase and path change together under the mutex, so a waiter that sees kListening also sees its
  // path; entering kEnded clears the path through the default argument.
  void enter(Phase next, std::string listening_path = {}) {
    {
      std::lock_guard lock(mu);
      phase = next;
      path = std::move(listening_path);
    }
    changed.notify_all();
  }
};

namespace {

// Errors come back as values, so a cancelled timer wait resumes its coroutine normally instead of
// throwing; here cancelling is the wake-up signal.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view kConnectionFailurePrefix = "Launcher IPC connection handling failed: ";

// Frees a connection's place when its exchange ends, waking the server if
// it waits for one.
class ConnectionSlot {
 public:
  // Takes over a place the accept loop has already counted; constructing it adds none.
  explicit ConnectionSlot(std::shared_ptr<ServerContext> context) : context_(std::move(context)) {}
  ~ConnectionSlot() {
    // The count drops before the wake-up is posted, so the woken server finds the free place. The
    // timer is touched only on the strand, and the waiting flag keeps an ending connection from
    // cutting a retry pause short.
    context_->connections.fetch_sub(1);
    asio::post(context_->strand, [context = context_] {
      if (context->waiting_for_slot) context->wake.cancel();
    });
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<ServerContext> context_;
};

asio::awaitable<void> wait_for_free_slot(ServerContext& context) {
  // With a limit of 2 and two connections open the loop waits; one ends, the count becomes 1, the
  // wait is cancelled and the condition lets the server go on. A release between this check and
  // the wait is not lost, as its handler needs the strand, which is held until the coroutine
  // suspends.
  while (context.connections.load() >= context.settings.max_connections &&
         !context.stop_requested) {
    context.waiting_for_slot = true;
    // This time is never reached in practice, so only a cancel ends the wait.
    context.wake.expires_at(asio::steady_timer::time_point::max());
    co_await context.wake.async_wait(kAsTuple);
    context.waiting_for_slot = false;
  }
}

asio::awaitable<void> pause(ServerContext& context, std::chrono::milliseconds duration) {
  context.wake.expires_after(duration);
  co_await context.wake.async_wait(kAsTuple);
}

asio::awaitable<void> forward_in_slot(std::shared_ptr<ServerContext> context, LauncherState state,
                                      ActiveLaunchSession session, DllHandshakePayload message) {
  // Gives back the place reserved by start_forward, also when forwarding throws.
  struct Release {
    ServerContext& c;
    ~Release() { c.forwards.fetch_sub(1); }
  } release{*context};
  co_await forward_discord_sdk_telemetry(std::move(state), std::move(session), std::move(message),
                                         context->settings.error_line);
}

void start_forward(const std::shared_ptr<ServerContext>& context, LauncherState state,
                   ActiveLaunchSession session, DllHandshakePayload message) {
  const std::size_t limit = context->settings.max_forwards;
  // Reserves first and judges by the previous count, so two messages cannot both take the last
  // place: with a limit of 4, a previous count of 3 is admitted, while 4 is undone and the message
  // dropped.
  if (context->forwards.fetch_add(1) >= limit) {
    context->forwards.fetch_sub(1);
    context->settings.error_line(
        std::string(kTelemetryFailurePrefix) + std::to_string(limit) +
        " telemetry messages are already being forwarded, so this one was dropped.");
    return;
  }
  TaskRuntime::instance().spawn(
      forward_in_slot(context, std::move(state), std::move(session), std::move(message)));
}

// The protection step of a "dll_telemetry" message under an active session,
// on the blocking pool: the module has its reply whatever the step does, and
// a refusal is only reported.
asio::awaitable<void> run_telemetry_protection(std::shared_ptr<ServerContext> context,
                                               LauncherState state, ActiveLaunchSession session,
                                               DllHandshakePayload message) {
  // Capturing by reference works because this coroutine's frame, which owns the parameters, stays
  // suspended until the blocking call has finished.
  Result<Unit> passed = co_await TaskRuntime::instance().run_blocking([&] {
    return services::run_protection_step(services::ProtectionContext{
        services::ProtectionStep::kModuleTelemetry, state, session, nullptr, &message});
  });
  if (!passed) {
    context->settings.error_line("The protection step of version.dll telemetry failed: " +
                                 format_app_error(passed.error()));
  }
}

// Everything of one exchange up to the reply; a failure is reported by the
// caller.
asio::awaitable<Result<Unit>> exchange(platform::LocalPipeConnection& connection,
                                       const LauncherState& state,
                                       const std::shared_ptr<ServerContext>& context) {
  const PipeServerSettings& settings = context->settings;
  // The peer's user is checked before anything is read, so a message from another user is never
  // decoded and gets no reply.
  auto peer = connection.peer_uid();
  if (!peer)
    co_return unexpected(
        app_error_without_code("Failed to identify the launcher IPC client: " + peer.error()));
  if (*peer != settings.peer_uid) {
    co_return unexpected(app_error_without_code("Refused a launcher IPC client running as user " +
                                                std::to_string(*peer) + ": only user " +
                                                std::to_string(settings.peer_uid) + " is served."));
  }

  auto bytes = co_await connection.read_message(kPipeMessageLimit, settings.read_deadline);
  if (!bytes)
    co_return unexpected(
        app_error_without_code("Failed to read from launcher IPC pipe: " + bytes.error()));
  // An empty message counts as success: no reply is sent and no error line written.
  if (bytes->empty()) co_return Unit{};

  auto message = json::from_text<DllHandshakePayload>(*bytes);
  if (!message) {
    co_return unexpected(app_error_without_code("Failed to decode version.dll handshake payload: " +
                                                message.error()));
  }

  bool has_active_session = false;
  {
    // The scope ends the lock before the calls below take it again, which would deadlock on this
    // non-recursive mutex, and before the coroutine suspends, as it may resume on another thread.
    auto runtime = lock_runtime_state(state);
    PELMO_CO_TRY(runtime);
    has_active_session = (*runtime)->active_launch_session.has_value();
  }

  // Copied out because a handshake moves the message away, while the reply still needs its type.
  const std::string type = message->type;
  if (type == kHandshakeType) {
    // Stored even without a session, but registering a session later drops it, so
    // require_dll_handshake then fails until another handshake arrives.
    auto stored = store_dll_handshake(state, std::move(*message));
    PELMO_CO_TRY(stored);
  } else if (type == kDiscordTelemetryType && has_active_session) {
    // A session that ended since the look above is no failure: the module
    // gets its answer, nothing is forwarded.
    if (auto session = require_active_launch_session(state)) {
      // The forward may outlive this exchange, so it gets its own state, session and message.
      start_forward(context, copy_launcher_state(state), std::move(*session),
                    DllHandshakePayload(*message));
    }
  } else if (type == kDllTelemetryType && has_active_session) {
    if (auto session = require_active_launch_session(state)) {
      TaskRuntime::instance().spawn(run_telemetry_protection(
          context, copy_launcher_state(state), std::move(*session), DllHandshakePayload(*message)));
    }
  }

  // Uses the session flag from the earlier look, even if the session has ended since. An unknown
  // type also arrives here and is answered with a refusal, not reported as a failed exchange.
  const std::string reply = json::to_json(ipc_reply(type, has_active_session));
  auto written = co_await connection.write_message(reply);
  if (!written) {
    co_return unexpected(
        app_error_without_code("Failed to write launcher IPC response: " + written.error()));
  }
  co_return Unit{};
}

}  // namespace

void write_error_line(const std::string& line) { (void)write_all(STDERR_FILENO, line + "\n"); }

LauncherIpcResponse ipc_reply(std::string_view type, bool has_active_session) {
  auto answer = [&](std::string_view without, std::string_view with) {
    // The first field is true for a known type even without a session; the second tells the client
    // whether there is one.
    return LauncherIpcResponse{true, has_active_session,
                               std::string(has_active_session ? with : without)};
  };
  if (type == kHandshakeType) {
    return answer("DLL handshake received, but no active launch session is registered yet.",
                  "DLL handshake received by the launcher.");
  }
  if (type == kDllTelemetryType) {
    return answer("DLL telemetry received, but no active launch session is registered yet.",
                  "DLL telemetry received by the launcher.");
  }
  if (type == kDiscordTelemetryType) {
    return answer("Discord SDK telemetry received, but no active launch session is registered yet.",
                  "Discord SDK telemetry received by the launcher.");
  }
  return {false, has_active_session, "Unsupported IPC message type received from version.dll."};
}

asio::awaitable<void> handle_ipc_connection(platform::LocalPipeConnection connection,
                                            LauncherState state,
                                            std::shared_ptr<ServerContext> context) {
  // Created before the exchange, so the place is given back even when the exchange throws.
  ConnectionSlot slot(context);
  Result<Unit> done = co_await exchange(connection, state, context);
  // The line comes before the close, so that a client that sees its end
  // sees the line written.
  if (!done)
    context->settings.error_line(std::string(kConnectionFailurePrefix) +
                                 format_app_error(done.error()));
  // Closed explicitly while the slot is still held, so no successor is admitted before this
  // connection is closed.
  connection.close();
}

asio::awaitable<void> run_ipc_pipe_server(LauncherState state,
                                          std::shared_ptr<ServerContext> context) {
  const PipeServerSettings& settings = context->settings;
  auto created = platform::LocalPipeListener::create(context->strand, settings.pipe_name);
  if (!created) {
    settings.error_line("Failed to create launcher IPC pipe server: " + created.error());
    // Announces the end at once, so that wait_listening and stop do not sit out their timeouts.
    context->enter(ServerContext::Phase::kEnded);
    co_return;
  }
  std::unique_ptr<platform::LocalPipeListener> listener = std::move(created).value();
  context->listener = listener.get();
  context->enter(ServerContext::Phase::kListening, listener->path());

  TaskRuntime& runtime = TaskRuntime::instance();
  // The flag is tested again after each wait in the loop. A stop that came before the listener
  // existed had nothing to close and is caught here.
  while (!context->stop_requested) {
    co_await wait_for_free_slot(*context);
    if (context->stop_requested) break;
    // A strand for each connection keeps its own operations in sequence while different
    // connections run in parallel.
    auto connection_executor = asio::make_strand(runtime.executor());
    auto accepted = co_await listener->accept(connection_executor);
    // Tested before the result, because stopping closes the listener and the accept error this
    // causes is not worth reporting.
    if (context->stop_requested) break;
    if (!accepted) {
      const std::error_code error = accepted.error();
      settings.error_line("Failed to accept version.dll IPC connection: " +
                          os_error_text(error.value()));
      // Without the pause, an error that persists would make the loop spin and flood the error
      // output.
      co_await pause(*context, settings.accept_retry_pause);
      // Other errors are retried on the same listener; only a broken one is replaced, and if that
      // fails the loop ends through the normal cleanup.
      if (platform::LocalPipeListener::is_listener_failure(error)) {
        auto fresh = listener->recreate();
        if (!fresh) {
          settings.error_line("Failed to recreate launcher IPC pipe server: " + fresh.error());
          break;
        }
      }
      continue;
    }
    // Counted here and not in the new task, which may start late: the next pass must already see
    // the place as taken.
    context->connections.fetch_add(1);
    runtime.spawn_on(
        connection_executor,
        handle_ipc_connection(std::move(accepted).value(), copy_launcher_state(state), context));
  }
  // Cleared on the strand before the listener is destroyed, so a stop handler that runs later
  // finds null. The end is announced last, when the listener is gone.
  context->listener = nullptr;
  listener.reset();
  context->enter(ServerContext::Phase::kEnded);
}

std::unique_ptr<PipeServer> start_ipc_pipe_server(LauncherState state,
                                                  PipeServerSettings settings) {
  TaskRuntime& runtime = TaskRuntime::instance();
  auto context = std::make_shared<ServerContext>(std::move(settings), runtime.executor());
  runtime.spawn_on(context->strand, run_ipc_pipe_server(std::move(state), context));
  // Handle and tasks each hold the context, so a connection still running after the handle is
  // destroyed keeps valid settings and counters.
  return std::make_unique<PipeServer>(context);
}

PipeServer::~PipeServer() { stop(); }

std::optional<std::string> PipeServer::wait_listening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(context_->mu);
  // The predicate covers a phase change that came before the wait as well as spurious wake-ups. A
  // timeout, a failed start and an ended server all give no path.
  context_->changed.wait_for(lock, timeout,
                             [&] { return context_->phase != ServerContext::Phase::kStarting; });
  if (context_->phase != ServerContext::Phase::kListening) return std::nullopt;
  return context_->path;
}

// A momentary value that may briefly include a message about to be refused.
std::size_t PipeServer::forwards_in_flight() const { return context_->forwards.load(); }

void PipeServer::stop() {
  // Set before the wake-up is posted, so the loop sees it as soon as its accept or timer wait
  // ends.
  context_->stop_requested = true;
  // Listener and timer belong to the strand, so they are not touched from the calling thread; the
  // handler holds the context itself because it may run after this object is gone.
  asio::post(context_->strand, [context = context_] {
    if (context->listener) context->listener->close();
    context->wake.cancel();
  });
  std::unique_lock lock(context_->mu);
  // Waits for the accept loop only, not for open connections or forwards, and gives up after 10
  // seconds. A second call, such as the destructor's after an explicit stop, returns at once when
  // the phase is already kEnded.
  context_->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return context_->phase == ServerContext::Phase::kEnded; });
}

}  // namespace pelmo::ipc
