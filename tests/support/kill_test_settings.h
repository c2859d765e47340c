// The two settings documents that the save-loop helper alternates between
// and that the kill test expects to find: a small one and a large one, so
// that a kill often lands while a save is under way.
#pragma once

#include <string>

#include "models/settings.h"

namespace pelmo::test {

inline PersistedLauncherSettings kill_test_settings(bool large) {
  PersistedLauncherSettings s{"old-user", "0.9.9",       "1.2", "device", "en",
                              "x64",      "/games/ruvo", false, true,     false};
  if (large) {
    s.user_id = "new-user";
    s.game_working_directory = "/games/" + std::string(256 * 1024, 'r');
  }
  return s;
}

}  // namespace pelmo::test
