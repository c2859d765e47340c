// pelmo-dev-service [--port N] [--release-folder DIR] [--minimum-launcher-version V]: runs the
// development security service on 127.0.0.1 until it is stopped. Prints the
// address it listens on. With a release folder, its files are the published
// client release; with a minimum launcher version, the update channel asks
// launchers below it to update with the development installer.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dev_service.h"

int main(int argc, char** argv) {
  int port = 0;
  const char* release_folder = nullptr;
  const char* minimum_launcher_version = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--release-folder") == 0 && i + 1 < argc) {
      release_folder = argv[++i];
    } else if (std::strcmp(argv[i], "--minimum-launcher-version") == 0 && i + 1 < argc) {
      minimum_launcher_version = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: pelmo-dev-service [--port N] [--release-folder DIR] "
                   "[--minimum-launcher-version V]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  pelmo::dev::DevSecurityService service;
  int bound = service.start(port);
  if (bound < 0) {
    std::fprintf(stderr, "pelmo-dev-service: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  if (release_folder && !service.publish_release_from_folder(release_folder)) {
    std::fprintf(stderr, "pelmo-dev-service: cannot publish the release folder %s\n",
                 release_folder);
    return 1;
  }
  if (minimum_launcher_version)
    service.set_minimum_launcher_version(std::string(minimum_launcher_version));
  std::printf("%s\n", service.base_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  service.stop();
  return 0;
}
