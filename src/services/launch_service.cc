/*
 * Opens launch sessions, reports on them and starts the game, with the shared launcher state
 * linking the steps. start_session stores the two ids that launch_game later requires, while
 * launch_game_without_session resets the record and needs none. Both launches hold the launch lock
 * and end in start_and_track, which checks the folder, runs the protection step, starts the
 * process and tracks it. Each step returns its error at once, so a refusal ends the command before
 * the next step runs.
 */
#include "services/launch_service.h"

#include <mutex>
#include <utility>

#include "api/launch_requests.h"
#include "api/server_time.h"
#include "common/base/text.h"
#include "platform/random_id.h"
#include "services/account_validation.h"
#include "services/game_launch.h"
#include "services/game_protection.h"

namespace pelmo::services {

namespace {

// The first blank text of the list fails with its label.
Result<Unit> require_texts(
    std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  // Checked in list order, so with several blank texts the caller hears of the first one only.
  for (const auto& [value, label] : texts) {
    if (auto blank = require_non_blank(value, label); !blank) return blank;
  }
  return Unit{};
}

// Token and username count only as a pair. Both absent or blank is a valid request without an
// account, while a token "abc" with a username of blanks is an error, because trimming turns the
// username into none.
Result<std::optional<LaunchAccountAuth>> account_pair(const StartSessionInput& payload) {
  std::optional<std::string> token = trim_non_empty(payload.auth_token.value_or(""));
  std::optional<std::string> username = trim_non_empty(payload.account_username.value_or(""));
  if (token.has_value() != username.has_value()) {
    return unexpected(app_error_without_code(
        "Auth token and account username must both be provided for secure launcher sessions."));
  }
  if (!token) return std::optional<LaunchAccountAuth>();
  return std::optional<LaunchAccountAuth>(
      LaunchAccountAuth{std::move(*token), std::move(*username)});
}

// Moves the texts out of `started`, so it has to be the last use of it.
LaunchGameOutput game_output(StartedGameProcess& started) {
  return LaunchGameOutput{started.pid,
                          std::move(started.executable_path),
                          std::move(started.working_directory),
                          std::move(started.command_line),
                          std::move(started.trace_id),
                          std::move(started.launch_session_id)};
}

// The plan of the last check, by which the program is judged; a copy of the
// record's pointer, taken under the lock.
Result<std::optional<CachedPreparedClientUpdate>> judged_plan(const LauncherState& state) {
  // The lock is held only for this copy and released on return, so the file checks that follow do
  // not block other users of the record.
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  return (*locked)->cached_prepared_client_update;
}

// Puts the plan back after a reset, unless a check that ended meanwhile
// stored its own.
Result<Unit> keep_judged_plan(const LauncherState& state,
                              std::optional<CachedPreparedClientUpdate> judged) {
  if (!judged) return Unit{};
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  if (!(*locked)->cached_prepared_client_update)
    (*locked)->cached_prepared_client_update = std::move(judged);
  return Unit{};
}

// Everything after the session step of a launch: the folder check, the
// protection step, the start and the tracking. The caller holds the launch
// lock.
Result<LaunchGameOutput> start_and_track(const LauncherState& state, const LaunchGameInput& payload,
                                         const std::optional<ActiveLaunchSession>& session) {
  // The plan is read before the folder check because the check compares the program with the
  // plan's manifest entry.
  auto judged = judged_plan(state);
  PELMO_TRY(judged);
  auto folder =
      validate_game_folder(payload.game_working_directory, payload.client_architecture, *judged);
  PELMO_TRY(folder);
  // Holds a pointer to the local `folder`, so the protection step has to finish before the folder
  // is moved into the start below. A refusal here leaves nothing started.
  ProtectionContext protection{ProtectionStep::kGameStart, state, session, &*folder, nullptr};
  PELMO_TRY(run_protection_step(protection));
  // Hands over the open program and folder descriptors that the check produced, so what starts is
  // what was checked, not whatever the paths name by now.
  auto started = start_game_process(std::move(folder).value(), payload, session);
  PELMO_TRY(started);
  // Takes only the process out of `started`; the pid and the texts are still there for the output.
  PELMO_TRY(track_game_process(state, std::move(started->process)));
  return game_output(*started);
}

}  // namespace

std::string new_trace_id() { return "trace_" + platform::new_uuid_v4_hex(); }

asio::awaitable<Result<StartSessionOutput>> start_session(LauncherState state,
                                                          StartSessionInput payload) {
  // All input is checked before the first request goes out, so a blank field costs no network
  // call.
  PELMO_CO_TRY(require_texts({{payload.user_id, "User ID"},
                              {payload.launcher_version, "Launcher version"},
                              {payload.game_version, "Game version"},
                              {payload.device_id, "Device ID"}}));
  auto account = account_pair(payload);
  PELMO_CO_TRY(account);

  LaunchStartRequest request{std::move(payload.user_id),
                             std::move(payload.launcher_version),
                             std::move(payload.game_version),
                             std::move(payload.device_id),
                             std::move(account).value(),
                             new_trace_id(),
                             {}};
  // Fetched before the launch request, which carries this time as requested_at. If it fails, no
  // session is asked for.
  auto now = co_await api::server_now(state.client);
  PELMO_CO_TRY(now);
  request.requested_at = *now;

  auto reply = co_await api::post_launch_start(state.client, request);
  PELMO_CO_TRY(reply);
  LaunchStartResponse session = api::strip_launch_start_reply(std::move(reply).value());

  // The ids are copied into the state before the output below moves them away. If storing them
  // fails, the caller gets the error and not a session that launch_game could not find.
  PELMO_CO_TRY(set_active_launch_session(state, {request.trace_id, session.launch_session_id}));
  co_return StartSessionOutput{
      std::move(request.trace_id),     std::move(session.launch_session_id),
      std::move(session.launch_token), session.expires_at,
      std::move(session.policy),       std::string(json::enum_word(LaunchSessionStatus::kStarted))};
}

asio::awaitable<Result<HeartbeatOutput>> send_heartbeat(LauncherState state,
                                                        HeartbeatInput payload) {
  PELMO_CO_TRY(require_texts(
      {{payload.launch_session_id, "Launch session ID"}, {payload.trace_id, "Trace ID"}}));
  // Takes copies of both ids, since the payload's own are still needed for the request and the
  // output.
  ProtectionContext protection{ProtectionStep::kHeartbeat, state,
                               ActiveLaunchSession{payload.trace_id, payload.launch_session_id},
                               nullptr, nullptr};
  PELMO_CO_TRY(run_protection_step(protection));
  // A missing status means "running", but one that is given and blank is not replaced: it trims to
  // the empty text and the next check refuses it.
  std::string status(trim_unicode(payload.status.value_or("running")));
  PELMO_CO_TRY(require_non_blank(status, "Heartbeat status"));

  auto now = co_await api::server_now(state.client);
  PELMO_CO_TRY(now);
  // The session id is moved because this is its last use; the trace id is copied because the
  // output returns it.
  HeartbeatRequest request{std::move(payload.launch_session_id), std::move(status),
                           payload.trace_id, *now};
  auto reply = co_await api::post_launch_heartbeat(state.client, request);
  PELMO_CO_TRY(reply);

  // Both conditions are needed to stop the game. A reply that is not allowed but has another
  // status leaves it running, and the caller learns of it from the output.
  if (!reply->allowed && reply->session_status == LaunchSessionStatus::kDenied) {
    PELMO_CO_TRY(stop_game_with_reason(state, kSessionDeniedStopCode, ""));
  }
  co_return HeartbeatOutput{std::move(payload.trace_id), reply->allowed,
                            std::string(json::enum_word(reply->session_status))};
}

Result<LaunchGameOutput> launch_game(LauncherState state, LaunchGameInput payload) {
  // Held until return, so two launches cannot both find no game running: the second waits and then
  // meets the game that the first one tracked.
  std::lock_guard launching(*state.launch_lock);
  PELMO_TRY(ensure_game_not_running(state));
  auto session = require_active_launch_session(state);
  PELMO_TRY(session);
  return start_and_track(state, payload, std::move(session).value());
}

Result<LaunchGameOutput> launch_game_without_session(LauncherState state, LaunchGameInput payload) {
  std::lock_guard launching(*state.launch_lock);
  // Comes before the reset, so that a launch refused because a game is running leaves the runtime
  // record as it was.
  PELMO_TRY(ensure_game_not_running(state));
  // The reset starts the session and the updates afresh; it is no new
  // verdict on the client. The plan of the last check outlives it, so that
  // this road judges the program as launch_game does, now and at the next
  // launch, until a check replaces the plan.
  auto judged = judged_plan(state);
  // Has to be read before the reset below; a failure here returns with the record not yet reset.
  PELMO_TRY(judged);
  PELMO_TRY(reset_launcher_runtime(state));
  PELMO_TRY(keep_judged_plan(state, std::move(judged).value()));
  // Without a session the protection step sees none, and the game's environment gets no session
  // variables.
  return start_and_track(state, payload, std::nullopt);
}

}  // namespace pelmo::services
