// The launcher's named pipe on Linux: a local socket in a private runtime
// folder of the user's, in message mode.
//
// A pipe name "\\.\pipe\<leaf>" is the socket "<runtime folder>/<leaf>". The
// runtime folder is "$XDG_RUNTIME_DIR/pelmo-ruvo" when XDG_RUNTIME_DIR names
// a 0700 folder of ours, else "pelmo-ruvo-<uid>" in the temporary folder; it
// is created 0700 and used only while lstat shows a real folder (no link)
// owned by us with no group or other permission bits. The socket is 0600.
//
// The socket is AF_UNIX SOCK_SEQPACKET: each write of a client arrives as
// one message, as in a pipe's message read mode. Beside it a lock file
// ("<leaf>.lock", flock) is held for the listener's life, so a second
// launcher cannot take over the socket of a live one, and a socket left by a
// launcher that died is replaced.
//
// One listening socket serves any number of clients, so there is no
// instance to create per client.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/basic_seq_packet_socket.hpp>
#include <asio/basic_socket_acceptor.hpp>
#include <asio/local/basic_endpoint.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/base/expected.h"

namespace pelmo::platform {

// Local sockets in sequenced-packet mode (Asio 1.22 has no such type).
class SeqPacketProtocol {
 public:
  using endpoint = asio::local::basic_endpoint<SeqPacketProtocol>;
  using socket = asio::basic_seq_packet_socket<SeqPacketProtocol>;
  using acceptor = asio::basic_socket_acceptor<SeqPacketProtocol>;

  int type() const noexcept { return SOCK_SEQPACKET; }
  int protocol() const noexcept { return 0; }
  int family() const noexcept { return AF_UNIX; }
};

// The leaf of "\\.\pipe\<leaf>", when the name has that form and the leaf
// is a plain file name.
std::optional<std::string> pipe_leaf_name(std::string_view pipe_name);

// The runtime folder, created when missing; the failure text says why it
// cannot be used.
Expected<std::string, std::string> prepare_runtime_folder();

// Where the socket of this pipe name lies; prepares the runtime folder.
Expected<std::string, std::string> local_pipe_path(std::string_view pipe_name);

// One accepted client.
class LocalPipeConnection {
 public:
  LocalPipeConnection(asio::any_io_executor executor, int fd);

  // The user the client process ran as when it connected.
  Expected<uid_t, std::string> peer_uid();

  // One message of at most `limit` bytes; an empty text when the client
  // closed without writing. A longer message is a read failure (EMSGSIZE),
  // as is no message within the deadline (ETIMEDOUT). The failure text is
  // os_error_text of the cause.
  asio::awaitable<Expected<std::string, std::string>> read_message(
      std::size_t limit, std::chrono::milliseconds deadline);

  // The whole message as one write; a write that takes nothing is a failure.
  // A client that has gone raises no SIGPIPE.
  asio::awaitable<Expected<Unit, std::string>> write_message(std::string_view bytes);

  void close();

 private:
  SeqPacketProtocol::socket socket_;
};

// The listening end of one pipe name.
class LocalPipeListener {
 public:
  // Prepares the folder, takes the lock, replaces a stale socket, binds and
  // listens. The failure text is the system's (or says which check failed).
  static Expected<std::unique_ptr<LocalPipeListener>, std::string> create(
      asio::any_io_executor executor, std::string_view pipe_name);
  // Stops listening, removes the socket, then releases the lock.
  ~LocalPipeListener();
  LocalPipeListener(const LocalPipeListener&) = delete;
  LocalPipeListener& operator=(const LocalPipeListener&) = delete;

  const std::string& path() const { return path_; }

  // The next client, its socket on `executor`. On failure the error's errno
  // value; operation_aborted after close().
  asio::awaitable<Expected<LocalPipeConnection, std::error_code>> accept(
      asio::any_io_executor executor);

  // Whether an accept failure means the listening socket itself is broken
  // (rather than a passing shortage such as EMFILE).
  static bool is_listener_failure(const std::error_code& error);

  // A fresh listening socket in place of a broken one; the lock is kept.
  Expected<Unit, std::string> recreate();

  // Ends a pending accept (with operation_aborted) and stops listening. To
  // be called on the executor that runs accept().
  void close();

 private:
  LocalPipeListener(asio::any_io_executor executor, std::string path, int lock_fd);
  Expected<Unit, std::string> listen_on_path();

  asio::any_io_executor executor_;
  std::string path_;
  int lock_fd_;
  SeqPacketProtocol::acceptor acceptor_;
};

}  // namespace pelmo::platform
