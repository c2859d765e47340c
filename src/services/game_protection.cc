/*
 * Holds the process-wide protection object in an atomic shared pointer, so that steps on several
 * tasks can fetch it while another call replaces it.
 */
#include "services/game_protection.h"

#include <atomic>

namespace pelmo::services {

namespace {

std::atomic<std::shared_ptr<GameProtection>>& installed() {
  static std::atomic<std::shared_ptr<GameProtection>> protection{
      std::make_shared<NoGameProtection>()};
  return protection;
}

}  // namespace

std::shared_ptr<GameProtection> game_protection() { return installed().load(); }

void set_game_protection(std::shared_ptr<GameProtection> protection) {
  if (!protection) protection = std::make_shared<NoGameProtection>();
  installed().store(std::move(protection));
}

// The fetched pointer lives until run() returns, which keeps a replaced object alive.
Result<Unit> run_protection_step(const ProtectionContext& context) {
  return game_protection()->run(context);
}

}  // namespace pelmo::services
