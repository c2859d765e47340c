// pelmo-ruvo-headless: the launcher behind a line-based shell on stdin and
// stdout (see headless_shell.h), for scripts and integration tests.
//
// PELMO_HEADLESS_GAME, a JSON array of a program and its arguments, starts
// that program once the launcher is set up and tracks it as the game client,
// so that tests can watch what the launcher does to a running game.
//
// PELMO_TEST_FOLDER_PICK and PELMO_TEST_FILE_PICK script the folder and
// open-file dialogs (see platform/scripted_folder_picker.h); without them no
// dialog can open.
//
// PELMO_TEST_VERIFICATION_SECOND_MS, for tests only, sets how many
// milliseconds one second of the client verification's waits lasts (its
// polls, stall and ceiling deadlines and slot wait), so that a test can see
// a deadline pass.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "app/launcher.h"
#include "common/base/process_memory.h"
#include "platform/process.h"
#include "platform/scripted_folder_picker.h"
#include "updater/verification.h"

namespace {

void track_game_from_environment(const pelmo::LauncherState& state) {
  const char* spec = std::getenv("PELMO_HEADLESS_GAME");
  if (!spec) return;
  nlohmann::json argv = nlohmann::json::parse(spec, nullptr, /*allow_exceptions=*/false);
  pelmo::platform::SpawnOptions options;
  if (argv.is_array()) {
    for (const auto& a : argv) {
      if (a.is_string()) options.argv.push_back(a.get<std::string>());
    }
  }
  options.stdout_spec = pelmo::platform::StdioSpec::null();
  auto game = pelmo::platform::spawn_process(options);
  if (!game) {
    std::fprintf(stderr, "headless: the game could not be started: %s\n", game.error().c_str());
    return;
  }
  std::fprintf(stderr, "headless: tracking game process %u\n", game->pid());
  (void)pelmo::track_game_process(state, std::move(game).value());
}

void shorten_verification_waits() {
  const char* ms = std::getenv("PELMO_TEST_VERIFICATION_SECOND_MS");
  if (!ms) return;
  long value = std::strtol(ms, nullptr, 10);
  if (value <= 0) return;
  pelmo::updater::VerificationTimings timings;
  timings.second = std::chrono::milliseconds(value);
  pelmo::updater::set_verification_timings(timings);
}

}  // namespace

int main() {
  // The release's documents are read and written on the blocking pool's
  // threads: one heap, reserved once, serves them all.
  pelmo::prepare_process_memory(pelmo::HeapArenas::kOne);
  shorten_verification_waits();
  pelmo::HeadlessShell shell(STDIN_FILENO, stdout);
  pelmo::platform::set_folder_picker(pelmo::platform::ScriptedFolderPicker::from_environment());
  pelmo::LauncherHooks hooks;
  hooks.after_setup = track_game_from_environment;
  int code = pelmo::launcher_main(shell, hooks);
  // Tasks may still be running on the runtime's threads; end without
  // running destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(code);
}
