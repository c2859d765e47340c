// The table of native commands and the dispatch that carries a call of the
// page to its command's body and the answer back.
//
// A command is registered with its name, how it runs, its body and its
// parameters in the order the body takes them:
//
//   table.add("open_external_url", CommandMode::kTask, open_external_url, arg<std::string>("url"));
//   table.add("get_game_process_state", CommandMode::kTask, body, state_param());
//
// The parameters are obtained one by one in that order; the first page
// argument that is missing or cannot be read ends the call with the
// decoding error text (a JSON string, not an AppError) and the body does not
// run. A body returns Result<R> or asio::awaitable<Result<R>>: the result is
// written with the record writer (Unit and an empty optional as null), an
// AppError in its JSON form.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "core/shell.h"
#include "core/state.h"
#include "models/app_error.h"

namespace pelmo::commands {

enum class CommandMode {
  kTask,       // a task of its own on the runtime's workers, answered later
  kImmediate,  // runs on the calling (main) thread and is answered before invoke returns
};

template <class T>
struct Arg {
  std::string key;
};
template <class T>
struct OptionalArg {
  std::string key;
};
struct StateParam {};
struct AppParam {};

// A required page argument; the body gets a T.
template <class T>
Arg<T> arg(std::string_view key) {
  return {std::string(key)};
}
// A page argument that reads as none when absent or null; the body gets a
// std::optional<T>.
template <class T>
OptionalArg<T> optional_arg(std::string_view key) {
  return {std::string(key)};
}
// The shared launcher state; the body gets a LauncherState (a copy).
inline StateParam state_param() { return {}; }
// The application handle; the body gets an AppHandle&.
inline AppParam app_param() { return {}; }

namespace detail {

// One call, owned by the command's task.
struct CallContext {
  std::string name;
  std::string args_json;
  bool bytes_payload = false;
  LauncherState state;
  AppHandle* app = nullptr;
  nlohmann::json args;               // parsed from args_json by the task
  json::RepeatedKeys repeated_keys;  // of `args`, which must stay where it is
};

using Runner = std::function<asio::awaitable<CommandAnswer>(CallContext)>;

// "invalid args `key` for command `name`: cause"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
// The value under the key, or the cause of its absence (a missing key, or
// an argument object that came as bytes).
Expected<const nlohmann::json*, std::string> find_argument(const CallContext& call,
                                                           std::string_view key);
// Parses the argument text once the task runs; anything but an object is
// treated as an object without members.
void parse_arguments(CallContext& call);

template <class T>
Expected<T, std::string> read_argument(const nlohmann::json& value, std::string_view key,
                                       const CallContext& call) {
  auto read = json::from_value<T>(value, &call.repeated_keys);
  if (!read) return unexpected(invalid_args(key, call.name, read.error()));
  return std::move(read).value();
}

template <class P>
struct Param;

template <class T>
struct Param<Arg<T>> {
  using Value = T;
  static Expected<T, std::string> get(const Arg<T>& p, const CallContext& call) {
    auto found = find_argument(call, p.key);
    if (!found) return unexpected(invalid_args(p.key, call.name, found.error()));
    return read_argument<T>(**found, p.key, call);
  }
};

template <class T>
struct Param<OptionalArg<T>> {
  using Value = std::optional<T>;
  static Expected<std::optional<T>, std::string> get(const OptionalArg<T>& p,
                                                     const CallContext& call) {
    auto found = find_argument(call, p.key);
    if (!found && call.bytes_payload)
      return unexpected(invalid_args(p.key, call.name, found.error()));
    if (!found || (*found)->is_null()) return std::optional<T>();
    auto read = read_argument<T>(**found, p.key, call);
    PELMO_TRY(read);
    return std::optional<T>(std::move(read).value());
  }
};

template <>
struct Param<StateParam> {
  using Value = LauncherState;
  static Expected<LauncherState, std::string> get(const StateParam&, const CallContext& call) {
    return copy_launcher_state(call.state);
  }
};

template <>
struct Param<AppParam> {
  using Value = std::reference_wrapper<AppHandle>;
  static Expected<Value, std::string> get(const AppParam&, const CallContext& call) {
    return std::ref(*call.app);
  }
};

// The parameters in declaration order; the first failure ends the reading.
template <class... Ps>
Expected<std::tuple<typename Param<Ps>::Value...>, std::string> obtain_parameters(
    const std::tuple<Ps...>& params, const CallContext& call) {
  std::tuple<std::optional<typename Param<Ps>::Value>...> slots;
  std::string error;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = Param<Ps>::get(std::get<I>(params), call);
      if (!value) {
        error = std::move(value).error();
        return false;
      }
      std::get<I>(slots).emplace(std::move(value).value());
      return true;
    }() && ...);
  }
  (std::index_sequence_for<Ps...>{});
  if (!ok) return unexpected(std::move(error));
  return std::apply(
      [](auto&... slot) { return std::tuple<typename Param<Ps>::Value...>(std::move(*slot)...); },
      slots);
}

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct ResultOf;
template <class R>
struct ResultOf<Expected<R, AppError>> {
  using Value = R;
};

// A JSON string holding `text`.
std::string json_string(std::string_view text);

template <class R>
CommandAnswer answer_of(const Result<R>& result) {
  if (!result) return {false, serialize_app_error(result.error())};
  if constexpr (std::is_same_v<R, Unit>) {
    return {true, "null"};
  } else {
    return {true, json::to_json(*result)};
  }
}

template <class Body, class... Ps>
asio::awaitable<CommandAnswer> run_command(std::shared_ptr<const Body> body,
                                           std::tuple<Ps...> params, CallContext call) {
  parse_arguments(call);
  auto values = obtain_parameters(params, call);
  if (!values) co_return CommandAnswer{false, json_string(values.error())};
  using Returned = decltype(std::apply(*body, std::move(*values)));
  if constexpr (IsAwaitable<Returned>::value) {
    using R = typename ResultOf<typename IsAwaitable<Returned>::Inner>::Value;
    Result<R> result = co_await std::apply(*body, std::move(*values));
    co_return answer_of(result);
  } else {
    using R = typename ResultOf<Returned>::Value;
    co_return answer_of<R>(std::apply(*body, std::move(*values)));
  }
}

}  // namespace detail

class CommandTable {
 public:
  template <class Body, class... Params>
  void add(std::string name, CommandMode mode, Body body, Params... params) {
    auto shared = std::make_shared<const Body>(std::move(body));
    insert(std::move(name), mode,
           [shared, params = std::make_tuple(std::move(params)...)](detail::CallContext call) {
             return detail::run_command(shared, params, std::move(call));
           });
  }

  // The command handler given to the shell. False, with the call untouched,
  // when no command has exactly this name (byte for byte); otherwise the call
  // is taken over and answered exactly once.
  bool invoke(AppHandle& app, const LauncherState& state, NativeCall& call) const;

  // The registered names, in registration order.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    CommandMode mode;
    detail::Runner run;
  };

  void insert(std::string name, CommandMode mode, detail::Runner run);

  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
  std::vector<std::string> order_;
};

// Window commands, open_external_url and report_frontend_error.
void register_system_commands(CommandTable& table);
// get_runtime_config, get_ipc_status, get_game_process_state, probe_api,
// get_public_server_status and reset_runtime_state.
void register_runtime_commands(CommandTable& table);
// The account, saved sign-in and remembered login commands.
void register_account_commands(CommandTable& table);
// The launcher settings and the game folder picker.
void register_settings_commands(CommandTable& table);
// start_session, send_heartbeat, launch_game and launch_game_without_session.
void register_launch_commands(CommandTable& table);
// get_update_channel_state, get_update_manifest, prepare_client_update and
// get_client_update_progress.
void register_update_commands(CommandTable& table);

// Every command of the launcher.
CommandTable build_command_table();

}  // namespace pelmo::commands
