// The game session's protection steps: the points of a launch where the
// launcher's protection checks run. Each step runs on the calling command's
// task, holds no runtime lock, and may refuse with an AppError that ends the
// command. The launcher installs none of its own: the default passes every
// step.
#pragma once

#include <memory>
#include <optional>

#include "core/state.h"
#include "models/app_error.h"
#include "models/pipe.h"

namespace pelmo::services {

struct ValidatedGameFolder;

enum class ProtectionStep {
  kHeartbeat,        // send_heartbeat, once its ids are checked
  kGameStart,        // a launch, between the folder check and the process start
  kValidation,       // validate_dll_handshake, before the service is asked
  kModuleTelemetry,  // a "dll_telemetry" message of the module under a session,
                     // in the background: the module's reply never waits on it
};

// What the step can see; members that do not belong to the step are null.
struct ProtectionContext {
  ProtectionStep step;
  const LauncherState& state;
  // Heartbeat: the payload's ids; game start: the session copy (none for a
  // launch without session); validation and module telemetry: the active
  // session copy.
  std::optional<ActiveLaunchSession> session;
  const ValidatedGameFolder* game_folder = nullptr;  // game start
  // Validation: the stored handshake copy; module telemetry: the message.
  const DllHandshakePayload* handshake = nullptr;
};

class GameProtection {
 public:
  virtual ~GameProtection() = default;
  virtual Result<Unit> run(const ProtectionContext& context) = 0;
};

// Passes every step.
class NoGameProtection : public GameProtection {
 public:
  Result<Unit> run(const ProtectionContext&) override { return Unit{}; }
};

// The installed protection (NoGameProtection unless replaced). A step that
// is running keeps the protection it started with.
std::shared_ptr<GameProtection> game_protection();
// Replaces it for the rest of the process; null puts the default back.
void set_game_protection(std::shared_ptr<GameProtection> protection);

// Runs the installed protection's step.
Result<Unit> run_protection_step(const ProtectionContext& context);

}  // namespace pelmo::services
