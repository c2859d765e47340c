/*
 * Finds the body registered for a page call, runs it and hands its answer to the callback that
 * came with the call. The argument text, a copy of the launcher state and the callback move into
 * one coroutine, which runs either on the calling thread or on the task runtime. Its runner parses
 * the argument text before it looks up a value, and an exception from the body is turned into an
 * ordinary failed answer. The table is filled by the register functions first; invoking a command
 * does not change it.
 */
#include "commands/command_table.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>

#include "commands/content.h"
#include "commands/ipc.h"
#include "common/json/writer.h"
#include "core/tasks.h"

namespace pelmo::commands {

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return out;
}

Expected<const nlohmann::json*, std::string> find_argument(const CallContext& call,
                                                           std::string_view key) {
  // Tested first because parse_arguments leaves a bytes call unparsed; without this test the page
  // would be told of a missing key instead of the wrong kind of payload.
  if (call.bytes_payload) {
    return unexpected("command " + call.name + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  }
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) return &*it;
  }
  return unexpected("command " + call.name + " missing required key " + std::string(key));
}

void parse_arguments(CallContext& call) {
  if (call.bytes_payload) return;
  json::ParsedArgument parsed = json::parse_argument_text(call.args_json);
  // A text such as [1] becomes {} here, so required keys are then reported as missing and optional
  // ones read as none. The repeated keys found go away with the dropped value.
  if (!parsed.value.is_object()) {
    call.args = nlohmann::json::object();
    return;
  }
  call.args = std::move(parsed.value);
  call.repeated_keys = std::move(parsed.repeated);
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

}  // namespace detail

namespace {

// A body that throws breaks the rule that failures are values; the page still
// gets one answer, and the cause goes to the error output only.
CommandAnswer fault_answer(const std::string& name, const char* what) {
  std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), what);
  return {false, serialize_app_error(app_error_without_code(
                     "The launcher could not complete the command " + name + "."))};
}

asio::awaitable<CommandAnswer> run_guarded(std::shared_ptr<const detail::Runner> run,
                                           detail::CallContext call) {
  // Copied before the call is moved into the runner, because both handlers below still need the
  // name.
  std::string name = call.name;
  try {
    co_return co_await (*run)(std::move(call));
  } catch (const std::exception& e) {
    co_return fault_answer(name, e.what());
  } catch (...) {
    co_return fault_answer(name, "unknown failure");
  }
}

asio::awaitable<void> serve(std::shared_ptr<const detail::Runner> run, detail::CallContext call,
                            std::function<void(CommandAnswer)> answer) {
  CommandAnswer result = co_await run_guarded(std::move(run), std::move(call));
  // Calling an empty std::function throws, so without a callback the body still runs and its
  // result is dropped.
  if (answer) answer(std::move(result));
}

}  // namespace

void CommandTable::insert(std::string name, CommandMode mode, detail::Runner run) {
  // Without this stop, emplace would keep the first body and ignore the second, while order_
  // listed the name twice.
  if (entries_.contains(name)) {
    std::fprintf(stderr, "command %s is registered twice\n", name.c_str());
    std::abort();
  }
  order_.push_back(name);
  entries_.emplace(std::move(name), std::make_shared<const Entry>(Entry{mode, std::move(run)}));
}

bool CommandTable::invoke(AppHandle& app, const LauncherState& state, NativeCall& call) const {
  auto it = entries_.find(std::string_view(call.name));
  if (it == entries_.end()) return false;
  std::shared_ptr<const Entry> entry = it->second;
  // The application handle is kept by address only, so it must outlive the command's task.
  detail::CallContext context{call.name,
                              std::move(call.args_json),
                              call.bytes_payload,
                              copy_launcher_state(state),
                              &app,
                              {},
                              {}};
  std::function<void(CommandAnswer)> answer = std::move(call.answer);
  // The entry stays alive with the task, whatever becomes of the table.
  auto run = std::shared_ptr<const detail::Runner>(entry, &entry->run);
  if (entry->mode == CommandMode::kImmediate) {
    // co_spawn only queues the coroutine; run() executes it on this thread and returns once no
    // work is left.
    asio::io_context here;
    asio::co_spawn(here, serve(std::move(run), std::move(context), std::move(answer)),
                   asio::detached);
    here.run();
  } else {
    TaskRuntime::instance().spawn(serve(std::move(run), std::move(context), std::move(answer)));
  }
  return true;
}

std::vector<std::string> CommandTable::names() const { return order_; }

CommandTable build_command_table() {
  CommandTable table;
  register_system_commands(table);
  register_runtime_commands(table);
  register_account_commands(table);
  register_settings_commands(table);
  register_launch_commands(table);
  register_ipc_commands(table);
  register_content_commands(table);
  register_update_commands(table);
  return table;
}

}  // namespace pelmo::commands
