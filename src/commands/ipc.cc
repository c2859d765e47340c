/*
 * Sends the game module's stored handshake to the service under the active launch session and
 * turns the reply into the command's answer. The session and the handshake are checked first, then
 * the server time is obtained and the protection step runs, and only then is the request posted. A
 * failure at one stage ends the command with that stage's error, so the later stages do not run.
 */
#include "commands/ipc.h"

#include "api/requests.h"
#include "api/server_time.h"
#include "commands/command_table.h"
#include "common/base/text.h"
#include "common/json/record.h"
#include "ipc/pipe_server.h"
#include "services/game_protection.h"

namespace pelmo::commands {

asio::awaitable<Result<LaunchValidationOutput>> validate_launch_session(LauncherState state) {
  auto session = require_active_launch_session(state);
  PELMO_CO_TRY(session);
  auto handshake = require_dll_handshake(state);
  PELMO_CO_TRY(handshake);
  if (handshake->type != ipc::kHandshakeType) {
    co_return unexpected(app_error(
        "DLL_HANDSHAKE_INVALID",
        "The game sent an unexpected launcher reply. Please restart the game from the launcher."));
  }
  // Blank counts as missing: a nonce of spaces alone trims to empty and is refused here. The
  // trimming is for this test only; the request below carries the texts as they were received.
  for (const std::string* text :
       {&handshake->dll_version, &handshake->dll_status, &handshake->nonce}) {
    if (trim_unicode(*text).empty()) {
      co_return unexpected(app_error("DLL_HANDSHAKE_INCOMPLETE",
                                     "The game started but did not finish launcher verification "
                                     "correctly. Please try again."));
    }
  }
  Result<UtcDateTime> now = co_await api::server_now(state.client);
  PELMO_CO_TRY(now);
  // The context points at the handshake held by this coroutine, so that local must stay in place
  // until the step has returned.
  services::ProtectionContext protection{services::ProtectionStep::kValidation, state, *session,
                                         nullptr, &*handshake};
  PELMO_CO_TRY(services::run_protection_step(protection));
  LaunchValidateRequest body{session->launch_session_id, handshake->dll_version,
                             handshake->dll_status,      handshake->nonce,
                             session->trace_id,          *now};
  Result<LaunchValidateResponse> reply = co_await api::send_json<LaunchValidateResponse>(
      state.client, "POST", std::string(kValidatePath), body);
  PELMO_CO_TRY(reply);
  // A verdict of not allowed is still a successful result, passed on in the allowed field; the
  // error path is for a request that fails.
  co_return LaunchValidationOutput{session->trace_id, handshake->nonce, reply->allowed,
                                   std::move(reply->message),
                                   std::string(json::enum_word(reply->session_status))};
}

void register_ipc_commands(CommandTable& table) {
  table.add("validate_dll_handshake", CommandMode::kTask, validate_launch_session, state_param());
  table.add("simulate_validation", CommandMode::kTask, validate_launch_session, state_param());
}

}  // namespace pelmo::commands
