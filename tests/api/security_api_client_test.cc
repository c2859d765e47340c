// The security service client against the development service, over real
// HTTP on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "api/requests.h"
#include "api/server_time.h"
#include "api/update_requests.h"
#include "dev_service.h"
#include "models/account.h"
#include "models/runtime_status.h"
#include "support/async.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pelmo::api {
namespace {

using dev::ScriptedReply;
using std::chrono::milliseconds;
using test::run_coroutine;

constexpr const char* kStatusBody =
    R"({"isOnline":true,"status":"online","totalConnectedPlayers":3,"veythPlayers":1,)"
    R"("ombrathiPlayers":2,"onlinePlayers":3,"maxPlayers":10,"refreshedAt":"2025-01-01T00:00:00Z","version":null})";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

const std::string kStamp =
    R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\] )";

class SecurityApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service_.start(), 0);
    client_ = make_client(service_.base_url());
  }

  SecurityApiClient make_client(const std::string& base, HttpSettings settings = {}) {
    auto c = build_security_api_client(base, settings);
    EXPECT_TRUE(c) << c.error();
    return *c;
  }

  std::vector<std::string> log_lines() const {
    return lines_of(test::read_file(diagnostics_log_path()));
  }

  Result<PublicServerStatusOutput> get_status_once() {
    return run_coroutine(send_once<PublicServerStatusOutput>(client_, "GET", "/public-status"));
  }

  test::TempDir data_;
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", data_.path()};
  dev::DevSecurityService service_;
  std::optional<SecurityApiClient> client_storage_;
  SecurityApiClient client_ = *build_security_api_client("http://unused");
};

TEST_F(SecurityApiClientTest, RepliesMapToOneCodeAndMessage) {
  struct Row {
    int status;
    std::string body;
    std::string code;
    std::string message;           // empty: not checked
    std::string diagnostic_event;  // empty: no line
  };
  const std::string decode_failed =
      "The launcher received an unexpected reply from its security service. Please restart the "
      "launcher and try again.";
  const std::string empty = "The launcher service did not send a complete reply. Please try again.";
  const Row rows[] = {
      {500, R"({"error":{"code":"AUTH_LOCKED","message":"Your account is locked."},"x":1})",
       "AUTH_LOCKED", "Your account is locked.", ""},
      {403, R"({"error":{"code":"AUTH_X","message":""}})", "AUTH_X", "", ""},
      {500, R"({"error":{"message":"no code"}})", "SECURITY_API_HTTP_ERROR",
       "The launcher service could not complete the request. Please try again. (500 Internal "
       "Server Error)",
       "http-error-unparsed"},
      {500, R"({"error":{"code":null,"message":"m"}})", "SECURITY_API_HTTP_ERROR", "",
       "http-error-unparsed"},
      {503, "<html>down</html>", "SECURITY_API_HTTP_ERROR",
       "The launcher service could not complete the request. Please try again. (503 Service "
       "Unavailable)",
       "http-error-unparsed"},
      {599, "oops", "SECURITY_API_HTTP_ERROR",
       "The launcher service could not complete the request. Please try again. (599 <unknown "
       "status code>)",
       "http-error-unparsed"},
      {404, "", "SECURITY_API_EMPTY_RESPONSE", empty, ""},
      {404, " \n\t ", "SECURITY_API_EMPTY_RESPONSE", empty, ""},
      {200, "", "SECURITY_API_EMPTY_RESPONSE", empty, ""},
      {200, "\xEF\xBB\xBF", "SECURITY_API_EMPTY_RESPONSE", empty, ""},
      {200, "\xEF\xBB\xBF x", "SECURITY_API_RESPONSE_DECODE_FAILED", decode_failed,
       "decode-failed"},
      {200, std::string(kStatusBody) + "x", "SECURITY_API_RESPONSE_DECODE_FAILED", decode_failed,
       "decode-failed"},
      {200, R"({"isOnline":true})", "SECURITY_API_RESPONSE_DECODE_FAILED", decode_failed,
       "decode-failed"},
      {200, R"({"error":{"code":"AUTH_X","message":"m"}})", "SECURITY_API_RESPONSE_DECODE_FAILED",
       decode_failed, "decode-failed"},
  };
  for (const Row& row : rows) {
    std::size_t before = log_lines().size();
    service_.script("GET", "/public-status", {dev::reply(row.status, row.body)});
    auto r = get_status_once();
    ASSERT_FALSE(r) << row.body;
    EXPECT_EQ(r.error().code.value_or("-"), row.code) << row.body;
    if (!row.message.empty() || row.code == "AUTH_X") {
      EXPECT_EQ(r.error().message, row.message) << row.body;
    }
    auto lines = log_lines();
    if (row.diagnostic_event.empty()) {
      EXPECT_EQ(lines.size(), before) << row.body;
    } else {
      ASSERT_EQ(lines.size(), before + 1) << row.body;
      EXPECT_NE(lines.back().find(
                    "event=" + row.diagnostic_event +
                    " method=GET path=/public-status status=" + std::to_string(row.status) + " "),
                std::string::npos)
          << lines.back();
    }
  }
  // A byte-order mark before a record is dropped.
  service_.script("GET", "/public-status",
                  {dev::reply(200, "\xEF\xBB\xBF" + std::string(kStatusBody))});
  auto ok = get_status_once();
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->max_players, 10u);
}

TEST_F(SecurityApiClientTest, DiagnosticLinesFollowTheirPattern) {
  service_.script("GET", "/public-status",
                  {dev::reply(200, "\t{\"a\":\"\xC3\xA9\f\"}",
                              {{"Content-Type", "application/json; charset=\xC3\xA9"}})});
  ASSERT_FALSE(get_status_once());
  service_.script("POST", "/auth/login",
                  {dev::reply(200, R"({"success":true,"authToken":"secret-token"})")});
  RemoteAuthLoginInput in{"demo", "pw"};
  ASSERT_FALSE(run_coroutine(send_json<RemoteAuthLoginOutput>(client_, "POST", "/auth/login", in)));
  service_.script("POST", "/launch/start", {dev::reply(500, R"(launch_token=abc)")});
  ASSERT_FALSE(
      run_coroutine(send_json<RemoteAuthMessageOutput>(client_, "POST", "/launch/start", in)));

  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          kStamp +
          R"(event=decode-failed method=GET path=/public-status status=200 content_type=- body_len=11 )"
          R"(body_blake3=[0-9a-f]{64} parse_error=control character \(\\u0000-\\u001F\) found while parsing a string at line 1 column 8 )"
          R"(preview="\{"a":"\\xC3\\xA9\\x0C"\}")")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(
          kStamp +
          R"(event=decode-failed method=POST path=/auth/login status=200 content_type=application/json )"
          R"(body_len=43 body_blake3=[0-9a-f]{64} parse_error=missing field `message` at line 1 column 43 preview=-)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(
          kStamp +
          R"(event=http-error-unparsed method=POST path=/launch/start status=500 content_type=application/json )"
          R"(body_len=16 body_blake3=[0-9a-f]{64} parse_error=- preview=-)")))
      << lines[2];
  std::string all = test::read_file(diagnostics_log_path());
  EXPECT_EQ(all.find("secret-token"), std::string::npos);
  EXPECT_EQ(all.find("launch_token=abc"), std::string::npos);
}

TEST_F(SecurityApiClientTest, ParseErrorsOfSignInRepliesQuoteNoValue) {
  struct Row {
    std::string account;      // the reply's account member
    std::string parse_error;  // as logged
  };
  const Row rows[] = {
      {R"({"uid":"tok\"en-1\\","username":"u","email":"e","donateCoin":1,"blocked":false})",
       "invalid type: string, expected u64 at line 1 column 76"},
      {R"({"uid":1,"username":-7,"email":"e","donateCoin":1,"blocked":false})",
       "invalid type: integer, expected a string at line 1 column 78"},
      {R"({"uid":1,"username":"u","email":"e","donateCoin":1,"blocked":"token-2"})",
       "invalid type: string, expected a boolean at line 1 column 126"},
  };
  for (const Row& row : rows) {
    std::size_t before = log_lines().size();
    service_.script("POST", "/auth/login",
                    {dev::reply(200, R"({"success":true,"message":"m","authToken":"t","account":)" +
                                         row.account + "}")});
    RemoteAuthLoginInput in{"demo", "pw"};
    ASSERT_FALSE(
        run_coroutine(send_json<RemoteAuthLoginOutput>(client_, "POST", "/auth/login", in)));
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1) << row.account;
    EXPECT_NE(lines.back().find(" parse_error=" + row.parse_error + " preview=-"),
              std::string::npos)
        << lines.back();
  }
  std::string all = test::read_file(diagnostics_log_path());
  EXPECT_EQ(all.find("tok"), std::string::npos) << all;
  EXPECT_EQ(all.find("-7"), std::string::npos) << all;
  EXPECT_EQ(all.find("token-2"), std::string::npos) << all;
}

TEST_F(SecurityApiClientTest, ReadIsRetriedOnceAfter350Milliseconds) {
  service_.script("GET", "/public-status", {dev::reply(200, ""), dev::reply(200, kStatusBody)});
  auto r = run_coroutine(get_json_with_retry<PublicServerStatusOutput>(client_, "/public-status"));
  ASSERT_TRUE(r) << r.error().message;
  auto sent = service_.requests_to("GET", "/public-status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].received_mono - sent[0].received_mono, milliseconds(350));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          kStamp +
          R"(event=get-retry method=GET path=/public-status attempt=1 code=SECURITY_API_EMPTY_RESPONSE )"
          R"(message="The launcher service did not send a complete reply. Please try again.")")))
      << lines[0];
}

TEST_F(SecurityApiClientTest, RetryFollowsTheCodeOnly) {
  struct Row {
    std::string body;
    int status;
    std::size_t requests;
  };
  const Row rows[] = {
      {"not json", 404, 1},  // HTTP error
      {"{}", 200, 1},        // decode failure
      {R"({"error":{"code":"SECURITY_API_REQUEST_TIMEOUT","message":"m"}})", 502,
       2},  // retryable envelope
      {R"({"error":{"code":"security_api_request_timeout","message":"m"}})", 502, 1},
  };
  for (const Row& row : rows) {
    service_.clear_requests();
    service_.script_always("GET", "/public-status", dev::reply(row.status, row.body));
    auto r =
        run_coroutine(get_json_with_retry<PublicServerStatusOutput>(client_, "/public-status"));
    EXPECT_FALSE(r);
    EXPECT_EQ(service_.requests_to("GET", "/public-status").size(), row.requests) << row.body;
  }
}

TEST_F(SecurityApiClientTest, TransportFailuresMapToTheirCodes) {
  // Nothing listens: could not connect.
  auto closed = make_client("http://127.0.0.1:" + std::to_string(test::free_loopback_port()));
  auto r = run_coroutine(send_once<PublicServerStatusOutput>(closed, "GET", "/public-status"));
  EXPECT_EQ(r.error().code, "SECURITY_API_REQUEST_UNREACHABLE");
  auto probe = run_coroutine(probe_health(closed));
  EXPECT_EQ(probe.error().code, "SECURITY_API_PROBE_UNREACHABLE");

  // The time-out leaves room for a slow machine (a sanitized build) to make
  // the connection and start the reply; the stalls are well past it.
  HttpSettings quick;
  quick.total_timeout = milliseconds(800);
  auto impatient = make_client(service_.base_url(), quick);
  struct Row {
    ScriptedReply reply;
    const char* code;
  };
  ScriptedReply stall_head = dev::reply(200, kStatusBody);
  stall_head.delay_before_head = milliseconds(2500);
  ScriptedReply stall_body = dev::reply(200, kStatusBody);
  stall_body.stall_after_bytes = 10;
  stall_body.stall_for = milliseconds(2500);
  ScriptedReply reset_body = dev::reply(200, kStatusBody);
  reset_body.reset_after_bytes = 10;
  ScriptedReply no_reply;
  no_reply.close_without_reply = true;
  const Row rows[] = {
      {stall_head, "SECURITY_API_REQUEST_TIMEOUT"},
      {stall_body, "SECURITY_API_RESPONSE_READ_FAILED"},
      {reset_body, "SECURITY_API_RESPONSE_READ_FAILED"},
      {no_reply, "SECURITY_API_REQUEST_FAILED"},
  };
  for (const Row& row : rows) {
    service_.script("GET", "/public-status", {row.reply});
    auto res =
        run_coroutine(send_once<PublicServerStatusOutput>(impatient, "GET", "/public-status"));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code, row.code);
  }
  // A failed read leaves its line.
  bool read_failed_line = false;
  for (const auto& l : log_lines())
    read_failed_line |= l.find("event=response-read-failed") != std::string::npos;
  EXPECT_TRUE(read_failed_line);

  // An address that is no URL at all fails when sent.
  auto empty = make_client("///");
  EXPECT_EQ(empty.base_address(), "");
  EXPECT_EQ(run_coroutine(send_once<PublicServerStatusOutput>(empty, "GET", "/public-status"))
                .error()
                .code,
            "SECURITY_API_REQUEST_FAILED");
  EXPECT_EQ(run_coroutine(probe_health(empty)).error().code, "SECURITY_API_PROBE_FAILED");
}

// An address without a scheme would be sent as plain HTTP by libcurl's guess:
// passwords and tokens in the clear. Such an address fails every request,
// and nothing leaves the launcher.
TEST_F(SecurityApiClientTest, AnAddressWithoutASchemeSendsNothing) {
  for (const std::string& address :
       {"127.0.0.1:" + std::to_string(service_.port()), std::string("security.invalid")}) {
    auto bare = make_client(address);
    auto get = run_coroutine(get_json_with_retry<PublicServerStatusOutput>(bare, "/public-status"));
    ASSERT_FALSE(get) << address;
    EXPECT_EQ(get.error().code, "SECURITY_API_REQUEST_FAILED") << address;
    RemoteAuthLoginInput login{"player", "a password"};
    auto post = run_coroutine(send_json<RemoteAuthLoginOutput>(bare, "POST", "/auth/login", login));
    ASSERT_FALSE(post) << address;
    EXPECT_EQ(post.error().code, "SECURITY_API_REQUEST_FAILED") << address;
    auto probe = run_coroutine(probe_health(bare));
    ASSERT_FALSE(probe) << address;
    EXPECT_EQ(probe.error().code, "SECURITY_API_PROBE_FAILED") << address;
  }
  EXPECT_TRUE(service_.requests().empty()) << service_.requests().size();
  // The scheme itself, in any letter case, is what lets a request go.
  auto named = make_client("HTTP://127.0.0.1:" + std::to_string(service_.port()));
  EXPECT_TRUE(run_coroutine(probe_health(named)));
}

// The service reads a request on a connection an earlier call left open,
// then closes it without a reply.
TEST_F(SecurityApiClientTest, ARequestIsNeverSentAgainByTheTransport) {
  ScriptedReply no_reply;
  no_reply.close_without_reply = true;
  struct Row {
    const char* method;
    const char* path;
    std::size_t sent;  // requests the service saw
  };
  const Row rows[] = {
      {"POST", "/auth/login", 1},       {"POST", "/auth/register", 1},
      {"PATCH", "/admin/content/1", 1}, {"DELETE", "/admin/content/1", 1},
      {"GET", "/public-status", 2},  // its own two attempts
  };
  for (const Row& row : rows) {
    service_.clear_scripts();
    service_.clear_requests();
    ASSERT_TRUE(run_coroutine(probe_health(client_)));
    const std::uint64_t warm = service_.requests().back().connection;
    service_.script_always(row.method, row.path, no_reply);
    Result<RemoteAuthMessageOutput> r =
        row.method == std::string("GET")
            ? run_coroutine(get_json_with_retry<RemoteAuthMessageOutput>(client_, row.path))
            : run_coroutine(send_once<RemoteAuthMessageOutput>(
                  client_, row.method, row.path, {},
                  row.method == std::string("DELETE") ? std::nullopt
                                                      : std::optional<std::string>("{}")));
    ASSERT_FALSE(r) << row.method << " " << row.path;
    EXPECT_EQ(r.error().code, "SECURITY_API_REQUEST_FAILED") << row.method << " " << row.path;
    const auto sent = service_.requests_to(row.method, row.path);
    ASSERT_EQ(sent.size(), row.sent) << row.method << " " << row.path;
    EXPECT_EQ(sent[0].connection, warm) << row.method << " " << row.path;
  }
}

// A reply head later than the time-out, on a connection an earlier call
// left open, is a time-out and not lost contact.
TEST_F(SecurityApiClientTest, ALateReplyOnAReusedConnectionIsATimeOut) {
  HttpSettings quick;
  quick.total_timeout = milliseconds(400);
  auto impatient = make_client(service_.base_url(), quick);
  ScriptedReply late = dev::reply(200, kStatusBody);
  late.delay_before_head = milliseconds(1500);
  struct Row {
    const char* path;
    std::function<Result<Unit>()> call;
    const char* code;
  };
  const Row rows[] = {
      {"/public-status",
       [&]() -> Result<Unit> {
         auto r =
             run_coroutine(send_once<PublicServerStatusOutput>(impatient, "GET", "/public-status"));
         if (!r) return unexpected(r.error());
         return Unit{};
       },
       "SECURITY_API_REQUEST_TIMEOUT"},
      {"/health",
       [&]() -> Result<Unit> {
         auto r = run_coroutine(probe_health(impatient));
         if (!r) return unexpected(r.error());
         return Unit{};
       },
       "SECURITY_API_PROBE_TIMEOUT"},
  };
  for (const Row& row : rows) {
    // The call that leaves the connection open has the short time-out too:
    // on a slow machine (a sanitized build) it may itself run out, and is
    // made again until one gets through.
    service_.clear_requests();
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      opened = static_cast<bool>(
          run_coroutine(send_once<PublicServerStatusOutput>(impatient, "GET", "/public-status")));
    }
    ASSERT_TRUE(opened) << row.path;
    service_.script("GET", row.path, {late});
    auto r = row.call();
    ASSERT_FALSE(r) << row.path;
    EXPECT_EQ(r.error().code, row.code) << row.path;
    // The late request went out on the connection the call before it left.
    auto all = service_.requests();
    ASSERT_GE(all.size(), 2u) << row.path;
    EXPECT_EQ(all.back().path, row.path);
    EXPECT_EQ(all.back().connection, all[all.size() - 2].connection) << row.path;
  }
}

// A reply past the 16 MiB limit is not read: it cannot be the record asked
// for, so it is answered once as one that does not decode, never asked again,
// whatever its status.
TEST_F(SecurityApiClientTest, AReplyPastSixteenMebibytesIsNotReadNorAskedAgain) {
  const std::size_t cap = std::size_t{16} << 20;
  struct Row {
    int status;
    std::size_t size;
    const char* code;  // empty: read and decoded
  };
  const Row rows[] = {
      {200, cap, ""},
      {200, cap + 1, "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {200, cap + (std::size_t{4} << 20), "SECURITY_API_RESPONSE_DECODE_FAILED"},
      {503, cap + 1, "SECURITY_API_RESPONSE_DECODE_FAILED"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + std::to_string(row.size));
    std::string body(kStatusBody);
    body.resize(row.size, ' ');
    service_.clear_requests();
    std::remove(diagnostics_log_path().c_str());
    service_.script_always("GET", "/public-status", dev::reply(row.status, body));
    auto r =
        run_coroutine(get_json_with_retry<PublicServerStatusOutput>(client_, "/public-status"));
    EXPECT_EQ(service_.requests_to("GET", "/public-status").size(), 1u);
    if (*row.code == 0) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, row.code);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(kStamp + "event=decode-failed method=GET path=/public-status status=" +
                   std::to_string(row.status) +
                   R"( .* parse_error=the reply body is larger than 16777216 bytes preview=.*)")))
        << lines[0].substr(0, 400);
  }
}

// Many more calls at once than the process has descriptors left: they wait
// for a connection instead of failing.
TEST_F(SecurityApiClientTest, ABurstOfCallsQueuesForConnections) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  constexpr int kCalls = 1000;
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, answered = 0;
  std::string first_failure;
  for (int i = 0; i < kCalls; ++i) {
    client_.transport().submit(
        {"GET", client_.url("/public-status"), {}, std::nullopt, std::nullopt},
        [&](HttpOutcome out) {
          std::lock_guard lock(mu);
          if (!out.failure && out.response.status == 200) {
            ++answered;
          } else if (first_failure.empty()) {
            first_failure = out.failure_text;
          }
          ++done;
          cv.notify_all();
        });
  }
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return done == kCalls; });
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  std::lock_guard lock(mu);
  ASSERT_EQ(done, kCalls);
  EXPECT_EQ(answered, kCalls) << first_failure;
}

// Sign-in checks sent all at once, each reply held by the service; the codes
// of the calls that failed, and how many succeeded.
struct HeldBurst {
  int succeeded = 0;
  std::map<std::string, int> failed;
};

HeldBurst verify_all_at_once(const SecurityApiClient& client, int calls) {
  asio::io_context io;
  HeldBurst burst;
  for (int i = 0; i < calls; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          RemoteAuthVerifyTokenInput check{"token", "player"};
          auto r = co_await send_json<RemoteAuthVerifyTokenOutput>(client, "POST",
                                                                   "/auth/verify-token", check);
          if (r) {
            ++burst.succeeded;
          } else {
            ++burst.failed[r.error().code.value_or("-")];
          }
        },
        asio::detached);
  }
  io.run();
  return burst;
}

// A request beyond the pool's connections waits for one of them: a service
// that answers slowly is not out of reach. The pool here is the launcher's
// in small: two connections to the host and a connect time-out shorter than
// a reply takes.
TEST_F(SecurityApiClientTest, ARequestWaitingForAConnectionIsSlowNotUnreachable) {
  struct Row {
    const char* what;
    milliseconds hold;
    milliseconds total_timeout;
    long connections;
    int calls;
    HeldBurst expected;
    std::size_t connections_used;
  };
  const Row rows[] = {
      // Two rounds of two: the second waits longer than a connection may
      // take to be made.
      {"the wait outlasts the connect time-out",
       milliseconds(900),
       milliseconds(20000),
       2,
       4,
       {4, {}},
       2},
      // The first is answered too late; the second's time-out runs out while
      // it waits for the connection the first holds.
      {"the total time-out runs out in the wait",
       milliseconds(2000),
       milliseconds(1000),
       1,
       2,
       {0, {{"SECURITY_API_REQUEST_TIMEOUT", 2}}},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpSettings small;
    small.connect_timeout = milliseconds(500);
    small.total_timeout = row.total_timeout;
    small.max_host_connections = row.connections;
    auto client = make_client(service_.base_url(), small);
    dev::ScriptedReply held = dev::reply(
        200, R"({"success":true,"message":"ok","accountUsername":"player","blocked":false})");
    held.delay_before_head = row.hold;
    service_.script_always("POST", "/auth/verify-token", held);
    const HeldBurst burst = verify_all_at_once(client, row.calls);
    EXPECT_EQ(burst.succeeded, row.expected.succeeded);
    EXPECT_EQ(burst.failed, row.expected.failed);
    // The waiting requests went out on the connections the pool had open.
    EXPECT_EQ(service_.connection_count(), row.connections_used);
    service_.clear_scripts();
    service_.clear_requests();
  }
}

TEST_F(SecurityApiClientTest, ProbeMeasuresTheServiceClock) {
  for (int skew : {500, -50, 0}) {
    service_.set_clock_skew(milliseconds(skew));
    auto started = std::chrono::steady_clock::now();
    auto health = run_coroutine(probe_health(client_));
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(health) << health.error().message;
    std::int64_t offset = client_.clock().offset_ms();
    // The measurement is off by at most half the round trip, which lies
    // within the time the probe took (connecting included, and on a loaded
    // or instrumented build that can be long), plus a few milliseconds of
    // rounding to whole milliseconds.
    EXPECT_NEAR(static_cast<double>(offset), skew, elapsed.count() / 2 + 5) << skew;
    EXPECT_TRUE(is_clock_probe_fresh(client_));
  }
  // A failed probe leaves the clock as it was.
  std::int64_t before = client_.clock().offset_ms();
  service_.script("GET", "/health",
                  {dev::reply(503, R"({"error":{"code":"DOWN","message":"m"}})")});
  EXPECT_EQ(run_coroutine(probe_health(client_)).error().code, "DOWN");
  EXPECT_EQ(client_.clock().offset_ms(), before);
}

TEST(ServerClockArithmetic, OffsetFromTheMidpointOfTheRoundTrip) {
  auto at = [](int ms, int extra_ns = 0) {
    return UtcDateTime{1735732800, static_cast<std::uint32_t>(ms * 1000000 + extra_ns)};
  };
  EXPECT_EQ(clock_offset_ms(at(550), at(0), at(101)), 500);
  EXPECT_EQ(clock_offset_ms(at(0), at(0), at(101)), -50);
  // A round trip of 100.9 ms counts as 100; -0.5 ms truncates to 0.
  EXPECT_EQ(clock_offset_ms(at(50, -500000), at(0), at(100, 900000)), 0);
  // Far-off times saturate instead of overflowing.
  UtcDateTime far{std::numeric_limits<std::int64_t>::max() / 2, 0};
  EXPECT_EQ(clock_offset_ms(far, at(0), at(1)), std::numeric_limits<std::int64_t>::max());
}

TEST_F(SecurityApiClientTest, ServerNowProbesOnlyWhenStale) {
  service_.set_clock_skew(milliseconds(2000));
  auto t1 = run_coroutine(server_now(client_));
  ASSERT_TRUE(t1);
  auto t2 = run_coroutine(server_now(client_));
  ASSERT_TRUE(t2);
  EXPECT_EQ(service_.requests_to("GET", "/health").size(), 1u);
  EXPECT_GT(t2->seconds, UtcDateTime::now().seconds);
  EXPECT_FALSE(
      is_clock_probe_fresh(client_, ServerClock::Monotonic::now() + std::chrono::seconds(301)));
}

TEST_F(SecurityApiClientTest, ConcurrentWritersLeaveWholeLines) {
  service_.script_always("GET", "/public-status", dev::reply(200, "{}"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 100; ++i) EXPECT_FALSE(get_status_once());
    });
  }
  for (auto& t : threads) t.join();
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 800u);
  std::regex pattern(kStamp +
                     R"(event=decode-failed method=GET path=/public-status status=200 )"
                     R"(content_type=application/json body_len=2 body_blake3=[0-9a-f]{64} )"
                     R"(parse_error=missing field `isOnline` at line 1 column 2 preview="\{\}")");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, pattern)) << l;
}

TEST_F(SecurityApiClientTest, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 1000; ++i) {
    auto r =
        run_coroutine(get_json_with_retry<PublicServerStatusOutput>(client_, "/public-status"));
    ASSERT_TRUE(r) << r.error().message;
  }
  EXPECT_EQ(service_.requests().size(), 1000u);
  EXPECT_EQ(service_.connection_count(), 1u);
}

TEST_F(SecurityApiClientTest, UpdateReadsOutwaitTheUsualTimeOut) {
  HttpSettings quick;
  quick.total_timeout = milliseconds(200);
  auto impatient = make_client(service_.base_url(), quick);
  ScriptedReply slow = dev::reply(200, "");
  slow.delay_before_head = milliseconds(600);
  service_.script("GET", "/updates/state", {slow});
  auto state = run_coroutine(fetch_update_channel_state(impatient));
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->channel, "live");
  EXPECT_EQ(service_.requests_to("GET", "/updates/state").size(),
            2u);  // the empty reply was retried
  auto manifest = run_coroutine(fetch_update_manifest(impatient));
  ASSERT_TRUE(manifest) << manifest.error().message;
  service_.script("GET", "/updates/manifest", {dev::reply(404, "no such release")});
  EXPECT_EQ(run_coroutine(fetch_update_manifest(client_)).error().code, "SECURITY_API_HTTP_ERROR");
}

TEST(SecurityApiClientAddress, IsNormalisedAndImagePathsResolved) {
  auto c = *build_security_api_client(" \n http://127.0.0.1:9/api/// \n ");
  EXPECT_EQ(c.base_address(), "http://127.0.0.1:9/api");
  EXPECT_EQ(c.url("/health"), "http://127.0.0.1:9/api/health");
  EXPECT_EQ(normalize_base_address("http://h/ /"), "http://h/ ");
  EXPECT_EQ(normalize_base_address("///"), "");
  struct Row {
    const char* path;
    const char* url;
  };
  const Row rows[] = {
      {"https://cdn.example/a.png", "https://cdn.example/a.png"},
      {"http://", "http://"},
      {"/uploads/a.png", "http://127.0.0.1:9/api/uploads/a.png"},
      {"uploads/a.png", "http://127.0.0.1:9/api/uploads/a.png"},
      {"HTTPS://x/a.png", "http://127.0.0.1:9/api/HTTPS://x/a.png"},
      {" https://x", "http://127.0.0.1:9/api/ https://x"},
      // Glued on directly, these would name another host or port.
      {".evil.net/a.png", "http://127.0.0.1:9/api/.evil.net/a.png"},
      {"@evil.net/a.png", "http://127.0.0.1:9/api/@evil.net/a.png"},
      {":9/a.png", "http://127.0.0.1:9/api/:9/a.png"},
      {"//cdn.example/a.png", "http://127.0.0.1:9/api//cdn.example/a.png"},
      {"", "http://127.0.0.1:9/api"},
  };
  for (const Row& row : rows) EXPECT_EQ(resolve_api_asset_url(c, row.path), row.url) << row.path;
}

TEST(AdminHeaders, AreTrimmedAndChecked) {
  auto ok = build_admin_headers("\n tok\ten\xC3\xA9 \n", " admin ");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0],
            (std::pair<std::string, std::string>{"Authorization", "Bearer tok\ten\xC3\xA9"}));
  EXPECT_EQ((*ok)[1], (std::pair<std::string, std::string>{"x-launcher-account-name", "admin"}));
  EXPECT_EQ(build_admin_headers("to\nken", "admin\x7f").error().message,
            "The launcher admin session could not be prepared.");
  EXPECT_EQ(build_admin_headers("token", "ad\x7fmin").error().message,
            "The launcher admin account could not be prepared.");
  EXPECT_EQ(build_admin_headers("token", "ad\x7fmin").error().code,
            "SECURITY_API_ADMIN_CONTEXT_INVALID");
}

TEST(RetryableCodes, AreComparedAsText) {
  for (const char* code : {"SECURITY_API_REQUEST_FAILED", "SECURITY_API_REQUEST_TIMEOUT",
                           "SECURITY_API_REQUEST_UNREACHABLE", "SECURITY_API_EMPTY_RESPONSE",
                           "SECURITY_API_RESPONSE_READ_FAILED"}) {
    EXPECT_TRUE(is_retryable_api_error(app_error(code, "m"))) << code;
  }
  EXPECT_FALSE(is_retryable_api_error(app_error("SECURITY_API_HTTP_ERROR", "m")));
  EXPECT_FALSE(is_retryable_api_error(app_error("security_api_request_failed", "m")));
  EXPECT_FALSE(is_retryable_api_error(app_error_without_code("m")));
}

TEST(ResponseBody, IsTrimmedOfAsciiSpaceThenOneByteOrderMark) {
  EXPECT_EQ(trim_response_body(" \t\r\n\f{}\n"), "{}");
  EXPECT_EQ(trim_response_body("\v{}"), "\v{}");
  EXPECT_EQ(trim_response_body(" \xEF\xBB\xBF {} "), " {}");
  EXPECT_EQ(trim_response_body("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
}  // namespace pelmo::api
