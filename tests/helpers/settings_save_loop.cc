// settings_save_loop: saves the launcher settings over and over, alternating
// the two kill-test documents, until it is killed. Prints "saving" once the
// first save is done.
#include <cstdio>

#include "services/settings_store.h"
#include "support/kill_test_settings.h"

int main() {
  for (unsigned long i = 0;; ++i) {
    auto saved =
        pelmo::services::write_launcher_settings(pelmo::test::kill_test_settings(i % 2 == 0));
    if (!saved) {
      std::fprintf(stderr, "settings_save_loop: %s\n", saved.error().message.c_str());
      return 1;
    }
    if (i == 0) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
