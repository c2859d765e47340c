// The launcher's pipe server against a bare SEQPACKET echo server: each
// round runs 1,000 exchanges from 50 clients at once on both, then again on
// the launcher with 20 silent clients reconnecting throughout.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/security_api_client.h"
#include "core/state.h"
#include "ipc/pipe_server.h"
#include "support/pipe_load.h"
#include "support/temp_dir.h"

namespace {

using pelmo::test::LoadFigures;

// Both servers get the same message, client count and exchange count, so the echo server's latency
// serves as the yardstick for the launcher's pipe. Each round loads the echo server, the quiet
// pipe and the pipe with silent clients in turn, which spreads slow changes in the machine's load
// over all three. The samples are pooled across rounds and sorted once at the end, and the ratios
// come from the pooled percentiles.
constexpr std::size_t kClients = 50;
constexpr std::size_t kExchanges = 1000;
constexpr std::size_t kSilent = 20;

// One thread per connection: read one message, answer, hang up.
class EchoServer {
 public:
  // The socket is bound and listening before the thread starts, so clients can connect as soon as
  // the constructor returns.
  explicit EchoServer(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and its last byte is left alone, so the path stays null-terminated.
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 128) != 0) {
      std::perror("echo server");
      std::exit(1);
    }
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept ends the loop; the destructor relies on this to stop the thread.
        if (c < 0) return;
        // The descriptor is captured by value and nothing of the server is touched, so the
        // detached thread may outlive both this iteration and the server.
        std::thread([c] {
          char buf[2049];
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          // Nothing is sent back when the peer hung up or the read failed. MSG_NOSIGNAL keeps a
          // client that has already gone from ending the bench with SIGPIPE.
          if (n > 0) ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
          ::close(c);
        }).detach();
      }
    });
  }
  // Shutting the listening socket down wakes a blocked accept4 on Linux, so the join can return.
  // Closing a Unix socket leaves its file behind, hence the unlink.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
  std::thread thread_;
};

void print(const char* name, const LoadFigures& f, const LoadFigures& reference) {
  std::printf("%-34s p50 %7.0f us  p99 %7.0f us  (%.2fx the echo's p99)  unanswered %zu\n", name,
              f.percentile(0.5), f.percentile(0.99),
              f.percentile(0.99) / reference.percentile(0.99), f.unanswered);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  pelmo::test::TempDir runtime;
  // Set before the state and the server are made, because changing the environment is not safe
  // while other threads may read it.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto state = pelmo::make_launcher_state(
      pelmo::api::build_security_api_client("http://127.0.0.1:9").value());
  pelmo::ipc::PipeServerSettings settings;
  settings.error_line = [](const std::string&) {};
  auto server = pelmo::ipc::start_ipc_pipe_server(pelmo::copy_launcher_state(state), settings);
  auto path = server->wait_listening();
  if (!path) return 1;
  EchoServer echo(runtime.file("echo"));
  const std::string message = pelmo::test::module_message("dll_handshake");

  LoadFigures echo_all, pipe_all, busy_all;
  auto add = [](LoadFigures& to, const LoadFigures& f) {
    to.micros.insert(to.micros.end(), f.micros.begin(), f.micros.end());
    to.unanswered += f.unanswered;
  };
  for (int r = 0; r < rounds; ++r) {
    add(echo_all, pelmo::test::run_pipe_load(echo.path(), kClients, kExchanges, message));
    add(pipe_all, pelmo::test::run_pipe_load(*path, kClients, kExchanges, message));
    std::atomic<bool> stop{false};
    auto silent =
        pelmo::test::start_silent_clients(*path, kSilent, std::chrono::milliseconds(20), stop);
    add(busy_all, pelmo::test::run_pipe_load(*path, kClients, kExchanges, message));
    // This must come before the joins, and the joins before the round ends, since the flag lives
    // only for this round.
    stop = true;
    for (auto& t : silent) t.join();
  }
  for (LoadFigures* f : {&echo_all, &pipe_all, &busy_all})
    std::sort(f->micros.begin(), f->micros.end());
  std::printf("%d rounds of %zu exchanges from %zu clients\n", rounds, kExchanges, kClients);
  print("bare SEQPACKET echo server", echo_all, echo_all);
  print("launcher pipe", pipe_all, echo_all);
  print("launcher pipe, 20 silent clients", busy_all, echo_all);
  std::printf(
      "silent clients: p99 %.2fx the quiet pipe's (target 1.2x); quiet pipe %.2fx the echo's "
      "(target 2x)\n",
      busy_all.percentile(0.99) / pipe_all.percentile(0.99),
      pipe_all.percentile(0.99) / echo_all.percentile(0.99));
  // The targets are only printed; missing one does not change the exit status.
  return 0;
}
