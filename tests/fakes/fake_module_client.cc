// A stand-in for the module inside the game client, speaking to the
// launcher's pipe socket.
//
//   fake_module_client send <socket> <text>          one message, prints the reply
//   fake_module_client oversized <socket> <bytes>    one message of that size
//   fake_module_client twice <socket> <text>         two messages on one connection
//   fake_module_client close <socket>                connects and hangs up
//   fake_module_client idle <socket> <seconds>       connects and stays silent
//   fake_module_client load <socket> <clients> <exchanges>
//                                                    handshakes from many clients at once;
//                                                    prints p50, p99 (µs) and unanswered
//
// A reply is printed as it came, followed by a line feed; "<closed>" when the
// launcher hung up without one, "<none>" when nothing came in time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/pipe_client.h"
#include "support/pipe_load.h"

namespace {

void print(const std::optional<std::string>& reply) {
  if (!reply) {
    std::puts("<none>");
  } else if (reply->empty()) {
    std::puts("<closed>");
  } else {
    std::printf("%s\n", reply->c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmo::test;
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (mode == "send" && argc >= 4) {
    int fd = pipe_connect(path);
    if (fd < 0) return 1;
    print(pipe_send(fd, argv[3]) ? pipe_receive(fd) : std::nullopt);
    return 0;
  }
  if (mode == "oversized" && argc >= 4) {
    std::string text = module_message("dll_handshake");
    text.insert(text.size() - 1,
                ",\"pad\":\"" + std::string(std::strtoul(argv[3], nullptr, 10), 'x') + "\"");
    print(pipe_exchange(path, text));
    return 0;
  }
  if (mode == "twice" && argc >= 4) {
    int fd = pipe_connect(path);
    if (fd < 0) return 1;
    pipe_send(fd, argv[3]);
    pipe_send(fd, argv[3]);
    print(pipe_receive(fd));
    print(pipe_receive(fd));
    return 0;
  }
  if (mode == "close") {
    int fd = pipe_connect(path);
    if (fd < 0) return 1;
    ::close(fd);
    return 0;
  }
  if (mode == "idle" && argc >= 4) {
    int fd = pipe_connect(path);
    if (fd < 0) return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[3])));
    print(pipe_receive(fd, std::chrono::milliseconds(0)));
    return 0;
  }
  if (mode == "load" && argc >= 5) {
    LoadFigures f =
        run_pipe_load(path, std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                      module_message("dll_handshake"));
    std::printf("p50_us=%.0f p99_us=%.0f unanswered=%zu\n", f.percentile(0.5), f.percentile(0.99),
                f.unanswered);
    return f.unanswered == 0 ? 0 : 1;
  }
  return 2;
}
