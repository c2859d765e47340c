// The game module's pipe: one server for the launcher's life, one exchange
// per connection (one JSON message in, one JSON reply out, then the
// connection is closed).
//
// Failures have no caller: each is one line on the error output. Beyond what
// a Windows pipe would give, the server serves only clients of the
// launcher's own user, gives a client 5 s to write its message, serves at
// most 64 connections at once (more wait in the listen backlog), keeps at
// most 16 telemetry forwards in flight (more are dropped with one line) and
// pauses 100 ms after a failed accept, so that a shortage such as EMFILE
// cannot make it spin.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "models/pipe.h"
#include "platform/local_pipe.h"

namespace pelmo::ipc {

// The module's messages are read into a buffer of this size.
inline constexpr std::size_t kPipeMessageLimit = 2048;

inline constexpr std::string_view kHandshakeType = "dll_handshake";
inline constexpr std::string_view kDllTelemetryType = "dll_telemetry";
inline constexpr std::string_view kDiscordTelemetryType = "discord_sdk_telemetry";

// Receives each error line without its line feed.
using ErrorLineSink = std::function<void(const std::string&)>;

// The line and a line feed on the standard error output, in one write.
void write_error_line(const std::string& line);

struct PipeServerSettings {
  std::string pipe_name = std::string(kLauncherPipeName);
  std::chrono::milliseconds read_deadline{5000};
  std::size_t max_connections = 64;
  std::size_t max_forwards = 16;
  std::chrono::milliseconds accept_retry_pause{100};
  // Clients of any other user are refused.
  uid_t peer_uid = ::geteuid();
  ErrorLineSink error_line = write_error_line;
};

struct ServerContext;

// The running server as its starter sees it.
class PipeServer {
 public:
  explicit PipeServer(std::shared_ptr<ServerContext> context) : context_(std::move(context)) {}
  // Stops the server if it still runs and waits until it has.
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // The socket's path once the server listens; none when it could not be
  // created or has ended. Waits until the server has got that far.
  std::optional<std::string> wait_listening(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Stops accepting, removes the socket and releases its lock; waits until
  // that is done. Exchanges already under way finish on their own.
  void stop();

  // Telemetry forwards under way, each holding one of the places.
  std::size_t forwards_in_flight() const;

 private:
  std::shared_ptr<ServerContext> context_;
};

// Starts run_ipc_pipe_server as a task of the launcher's runtime.
std::unique_ptr<PipeServer> start_ipc_pipe_server(LauncherState state,
                                                  PipeServerSettings settings = {});

// Runs until stopped or until a listening socket cannot be created.
asio::awaitable<void> run_ipc_pipe_server(LauncherState state,
                                          std::shared_ptr<ServerContext> context);

// One exchange with one client.
asio::awaitable<void> handle_ipc_connection(platform::LocalPipeConnection connection,
                                            LauncherState state,
                                            std::shared_ptr<ServerContext> context);

// The answer to a message of this type, by whether a session was active.
LauncherIpcResponse ipc_reply(std::string_view type, bool has_active_session);

}  // namespace pelmo::ipc
