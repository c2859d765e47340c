// The account, saved sign-in and remembered login commands. The bodies are
// the services themselves: the account calls take the state's service
// client; the others use nothing of the state.
#include "commands/command_table.h"
#include "services/auth_service.h"
#include "services/saved_data.h"

namespace pelmo::commands {

namespace {

// A body that hands the state's service client and the payload to `Call`.
template <auto Call>
auto with_client() {
  return [](auto payload, LauncherState state) {
    return Call(std::move(state.client), std::move(payload));
  };
}

}  // namespace

void register_account_commands(CommandTable& table) {
  constexpr CommandMode kTask = CommandMode::kTask;
  table.add("remote_auth_login", kTask, with_client<&services::login>(),
            arg<RemoteAuthLoginInput>("payload"), state_param());
  table.add("remote_auth_register", kTask, with_client<&services::register_account>(),
            arg<RemoteAuthRegisterInput>("payload"), state_param());
  table.add("remote_auth_forgot_password", kTask, with_client<&services::request_password_reset>(),
            arg<RemoteAuthForgotPasswordInput>("payload"), state_param());
  table.add("set_remote_auth_account_activation_flag", kTask,
            with_client<&services::set_account_activation_flag>(),
            arg<RemoteAuthAccountActivationFlagInput>("payload"), state_param());
  table.add("verify_remote_auth_token", kTask, with_client<&services::verify_token>(),
            arg<RemoteAuthVerifyTokenInput>("payload"), state_param());
  table.add("load_saved_auth_session", kTask, services::read_saved_auth_session);
  table.add("save_saved_auth_session", kTask, services::write_saved_auth_session,
            arg<SavedAuthSession>("session"));
  table.add("clear_saved_auth_session", kTask, services::clear_saved_auth_session);
  table.add("load_remembered_login_credentials", kTask, services::read_remembered_login);
  table.add("save_remembered_login_credentials", kTask, services::write_remembered_login,
            arg<RememberedLoginCredentials>("credentials"));
  table.add("clear_remembered_login_credentials", kTask, services::clear_remembered_login);
}

}  // namespace pelmo::commands
