// A client of the launcher's pipe socket, as the game module would be: one
// connection, one message, one reply. Blocking calls with time-outs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::test {

// A connected socket, or -1.
inline int pipe_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool pipe_send(int fd, std::string_view message) {
  return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(message.size());
}

// The next message; "" when the launcher closed without one; none after the
// time-out or an error.
inline std::optional<std::string> pipe_receive(
    int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Connect, send, receive, close; none when the connection failed.
inline std::optional<std::string> pipe_exchange(
    const std::string& path, std::string_view message,
    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  int fd = pipe_connect(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  if (pipe_send(fd, message)) reply = pipe_receive(fd, timeout);
  ::close(fd);
  return reply;
}

// A message of the module with the six required keys and `extra` members
// (",\"key\":value..." ) appended.
inline std::string module_message(std::string_view type, std::string_view extra = "",
                                  std::string_view nonce = "n-1") {
  return std::string(R"({"type":")") + std::string(type) +
         R"(","dll_version":"1.2.3","dll_status":"ok","nonce":")" + std::string(nonce) +
         R"(","pid":4242,"timestamp_utc":"2026-12-16T03:00:00Z")" + std::string(extra) + "}";
}

}  // namespace pelmo::test
